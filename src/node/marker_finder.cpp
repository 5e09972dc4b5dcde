// One marker finder: start-up and shut-down of its topics, and the answer to
// each camera frame, shared by the node and the nodelet.
#include "node/marker_finder.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <cv_bridge/cv_bridge.h>
#include <image_transport/image_transport.h>
#include <opencv2/imgproc.hpp>
#include <ros/ros.h>
#include <std_msgs/Float32MultiArray.h>

#include "detection/marker_detection.h"
#include "node/position_report.h"
#include "node/transport_check.h"
#include "settings/frame_conversion.h"
#include "settings/parameters.h"
#include "tandrik/MarkerPair.h"

namespace tandrik {

namespace {

// Annotations of the shown frame.
const int lineThickness = 10;
const int lineRadius = 20;
const cv::Scalar redColor(0, 0, 255, 0);
const cv::Scalar greenColor(0, 255, 0, 0);
const cv::Scalar blackColor(0, 0, 0, 0);

// The camera's frames, as a camera driver names them.
const char CAMERA_TOPIC[] = "gscam/image_raw";

void reportMissing(bool redPointFound, bool greenPointFound)
{
  if (!redPointFound)
    std::cerr << "Oopsy! No red point found" << std::endl;
  if (!greenPointFound)
    std::cerr << "Oopsy! No green point found" << std::endl;
}

void annotate(cv::Mat& frame, const cv::Point& redPt, const cv::Point& greenPt,
              bool redPointFound, bool greenPointFound)
{
  if (redPointFound)
    cv::circle(frame, redPt, lineRadius, redColor, lineThickness, cv::LINE_8, 0);
  if (greenPointFound)
    cv::circle(frame, greenPt, lineRadius, greenColor, lineThickness, cv::LINE_8, 0);
  if (redPointFound && greenPointFound)
    cv::line(frame, redPt, greenPt, blackColor, lineThickness, cv::LINE_8, 0);
}

// Why a frame was refused, on one line and with its encoding, for
// /diagnostics: the publisher's encoding may hold any text.
std::string refusalReason(const sensor_msgs::Image& frame, const std::string& why)
{
  std::string reason = "encoding \"" + frame.encoding + "\": " + why;
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return reason;
}

}  // namespace

MarkerFinder::~MarkerFinder()
{
  stop();
}

void MarkerFinder::start(ros::NodeHandle& node, ros::NodeHandle& privateNode,
                         const NodeSettings& defaults, ros::CallbackQueue* healthQueue)
{
  settings = readSettings(privateNode, defaults);
  checkTransport(settings.imageTransport);
  windows.enable(settings.showWindows);
  pos_points_pub = node.advertise<std_msgs::Float32MultiArray>("pos_points", 1000);
  markers_pub = node.advertise<tandrik::MarkerPair>("markers", 1000);
  imageTopics.advertise(privateNode);
  tuning = startLiveTuning(privateNode, settings, tuningMutex);
  colourTuning.start(privateNode, settings, tuningMutex);
  ros::NodeHandle healthNode(node);
  if (healthQueue)
    healthNode.setCallbackQueue(healthQueue);
  healthReport.start(healthNode, privateNode, settings.health, settings.floor.track);
  floorOutput.start(node, privateNode, CAMERA_TOPIC, settings.floor, healthReport.trackHealth(),
                    healthReport.floorHealth());
  subscribeToFrames(node, privateNode);
}

void MarkerFinder::subscribeToFrames(ros::NodeHandle& node, ros::NodeHandle& privateNode)
{
  // Raw frames, the default, are read into the pooled messages, as
  // image_transport's own raw subscriber would read them into new ones.
  if (settings.imageTransport == "raw")
  {
    camera_sub = subscribeToRawFrames(node);
    return;
  }
  // The transport that image_transport's standard parameter names.
  image_transport::ImageTransport frames(node);
  camera_transport_sub = frames.subscribe(
      CAMERA_TOPIC, 10, &MarkerFinder::imageCallback, this,
      image_transport::TransportHints(settings.imageTransport, ros::TransportHints(), privateNode));
}

ros::Subscriber MarkerFinder::subscribeToRawFrames(ros::NodeHandle& node)
{
  ros::SubscribeOptions options;
  options.init<sensor_msgs::Image>(
      CAMERA_TOPIC, 10, [this](const sensor_msgs::ImageConstPtr& msg) { imageCallback(msg); },
      [this] { return frameMessages.take(); });
  options.transport_hints = ros::TransportHints();
  return node.subscribe(options);
}

void MarkerFinder::stop()
{
  camera_sub = ros::Subscriber();
  camera_transport_sub = image_transport::Subscriber();
  windows.close();
  healthReport.stop();
  floorOutput.stop();
  colourTuning.stop();
  tuning.reset();
  imageTopics.close();
  markers_pub = ros::Publisher();
  pos_points_pub = ros::Publisher();
}

void MarkerFinder::imageCallback(const sensor_msgs::Image::ConstPtr& camImageMsg)
{
  // In a nodelet this runs on the manager's threads, beside the camera
  // driver's: nothing thrown while answering a frame may leave it.
  try
  {
    answerFrame(camImageMsg);
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("Cannot answer a frame: %s", e.what());
  }
}

void MarkerFinder::answerFrame(const sensor_msgs::Image::ConstPtr& camImageMsg)
{
  if (settings.consoleLines)
    std::cout << "Image received ..." << std::endl;

  cv::Point redPt(0, 0);
  cv::Point greenPt(0, 0);
  bool redPointFound = false;
  bool greenPointFound = false;

  cv_bridge::CvImageConstPtr camImage;
  try
  {
    camImage = toBgrView(camImageMsg);
  }
  catch (const cv_bridge::Exception& e)
  {
    ROS_ERROR("cv_bridge exception: %s", e.what());
    healthReport.refused(camImageMsg->header, refusalReason(*camImageMsg, e.what()));
    return;
  }

  // A frame without pixels converts, but is a frame in which no marker is
  // found, and there is nothing to show.
  const bool hasPixels = !camImage->image.empty();
  // Asked before detection, as the windows always were: the first frame
  // finds out whether there is a display before its report goes out.
  const bool drawn = hasPixels && (windows.wanted() || imageTopics.annotatedWanted());
  cv::Mat greenMask, redMask;
  MarkerMasks masks;
  masks.green = imageTopics.greenMaskWanted() ? &greenMask : nullptr;
  masks.red = imageTopics.redMaskWanted() ? &redMask : nullptr;
  MarkerAreas areas;
  // The marker planes come straight from the BGR pixels, as from the
  // frame's HSV form.
  filterColorBgr(redPt, greenPt, redPointFound, greenPointFound, camImage->image,
                 settings.detection, masks, &areas, detectionBuffers);
  transformPoints(pos_points_pub, redPt, greenPt, redPointFound, greenPointFound,
                  settings.origin);
  publishMarkers(camImageMsg->header, redPt, greenPt, redPointFound, greenPointFound, areas);
  floorOutput.publish(camImageMsg->header, camImage->image.size(), redPointFound, areas.redCentroid,
                      greenPointFound, areas.greenCentroid);
  healthReport.answered(camImageMsg->header, redPointFound, greenPointFound);

  if (settings.consoleLines)
    reportMissing(redPointFound, greenPointFound);
  // Drawn only when shown or sent, on a copy: the message stays as it came.
  if (drawn)
  {
    cv::Mat frame = windows.canvas(camImage->image.size());
    camImage->image.copyTo(frame);
    annotate(frame, redPt, greenPt, redPointFound, greenPointFound);
    windows.show(frame);
    imageTopics.publishAnnotated(camImageMsg->header, frame);
  }
  imageTopics.publishGreenMask(camImageMsg->header, greenMask);
  imageTopics.publishRedMask(camImageMsg->header, redMask);

  if (settings.consoleLines)
    std::cout << std::endl;
}

void MarkerFinder::publishMarkers(const std_msgs::Header& header, const cv::Point& redPt,
                                  const cv::Point& greenPt, bool redPointFound,
                                  bool greenPointFound, const MarkerAreas& areas) const
{
  tandrik::MarkerPair pair;
  pair.header = header;
  pair.red = makeMarker(redPt, redPointFound, areas.red, settings.origin);
  pair.green = makeMarker(greenPt, greenPointFound, areas.green, settings.origin);
  markers_pub.publish(pair);
}
}  // namespace tandrik
