// What the node sees, as image topics for a robot without a screen: the
// annotated frame and both marker planes, under the node's private name.
#ifndef TANDRIK_IMAGE_TOPICS_H
#define TANDRIK_IMAGE_TOPICS_H

#include <opencv2/core.hpp>
#include <ros/node_handle.h>
#include <std_msgs/Header.h>

// Advertises ~annotated (bgr8), ~green_mask and ~red_mask (mono8) through
// image_transport on `privateNode` (a handle on "~").
void advertiseImageTopics(ros::NodeHandle& privateNode);

// Drops the advertisements; before the node handle goes, since the
// transport plugins must not outlive the node.
void closeImageTopics();

// Whether anybody listens to a mask: nothing is copied for one without.
bool greenMaskWanted();
bool redMaskWanted();

// Each publishes `image` with the camera frame's header when somebody
// listens; an empty image is not published.
void publishAnnotated(const std_msgs::Header& header, const cv::Mat& bgr);
void publishGreenMask(const std_msgs::Header& header, const cv::Mat& mask);
void publishRedMask(const std_msgs::Header& header, const cv::Mat& mask);

#endif  // TANDRIK_IMAGE_TOPICS_H
