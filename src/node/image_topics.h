// What the node sees, as image topics for a robot without a screen: the
// annotated frame and both marker planes, under the node's private name.
#ifndef TANDRIK_IMAGE_TOPICS_H
#define TANDRIK_IMAGE_TOPICS_H

#include <image_transport/publisher.h>
#include <opencv2/core.hpp>
#include <ros/node_handle.h>
#include <std_msgs/Header.h>

namespace tandrik {

class ImageTopics
{
public:
  // Advertises ~annotated (bgr8), ~green_mask and ~red_mask (mono8) through
  // image_transport on `privateNode` (a handle on "~").
  void advertise(ros::NodeHandle& privateNode);

  // Drops the advertisements; before the node handle goes, since the
  // transport plugins must not outlive the node.
  void close();

  // Whether anybody listens: nothing is drawn or copied for a topic without.
  bool annotatedWanted() const;
  bool greenMaskWanted() const;
  bool redMaskWanted() const;

  // Each publishes `image` with the camera frame's header when somebody
  // listens; an empty image is not published.
  void publishAnnotated(const std_msgs::Header& header, const cv::Mat& bgr) const;
  void publishGreenMask(const std_msgs::Header& header, const cv::Mat& mask) const;
  void publishRedMask(const std_msgs::Header& header, const cv::Mat& mask) const;

private:
  image_transport::Publisher annotated_pub;
  image_transport::Publisher green_mask_pub;
  image_transport::Publisher red_mask_pub;
};

}  // namespace tandrik

#endif  // TANDRIK_IMAGE_TOPICS_H
