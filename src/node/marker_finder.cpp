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
#include "settings/robot_settings.h"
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

std::vector<std::string> robotNames(const std::vector<RobotConfig>& robots)
{
  std::vector<std::string> names;
  for (const RobotConfig& robot : robots)
    names.push_back(robot.name);
  return names;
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
  blobOutput.advertise(node);
  imageTopics.advertise(privateNode);
  tuning = startLiveTuning(privateNode, settings, tuningMutex);
  colourTuning.start(privateNode, settings, tuningMutex);
  ros::NodeHandle healthNode(node);
  if (healthQueue)
    healthNode.setCallbackQueue(healthQueue);
  healthReport.start(healthNode, privateNode, settings.health, settings.floor.track, robotNames(settings.robots));
  floorOutput.start(node, privateNode, CAMERA_TOPIC, settings.floor, healthReport.trackHealth(),
                    healthReport.floorHealth(), settings.robots, colourNamesInForce(settings.colours),
                    healthReport.robotHealth());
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
  blobOutput.close();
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
  const bool blobsWanted = blobOutput.wanted();
  const bool robotsFollowed = floorOutput.wantsBlobs();
  takeColourClasses();
  FrameMarkers found;
  // The classes' blobs are marked on the annotated frame too.
  const bool blobsListed = blobsWanted || robotsFollowed || (drawn && colourBlobs.configured());
  detectMarkers(camImage->image, blobsListed, found);
  const bool redPointFound = found.redPointFound;
  const bool greenPointFound = found.greenPointFound;
  transformPoints(pos_points_pub, found.redPt, found.greenPt, redPointFound, greenPointFound,
                  settings.origin);
  publishMarkers(camImageMsg->header, found.redPt, found.greenPt, redPointFound, greenPointFound,
                 found.areas);
  if (blobsWanted)
    blobOutput.publish(camImageMsg->header, colourBlobs.names(), colourBlobs.blobs());
  floorOutput.publish(camImageMsg->header, camImage->image.size(), redPointFound, found.areas.redCentroid,
                      greenPointFound, found.areas.greenCentroid, robotsFollowed ? &colourBlobs.blobs() : nullptr,
                      robotsFollowed ? &colourBlobs.names() : nullptr);
  healthReport.answered(camImageMsg->header, redPointFound, greenPointFound);

  if (settings.consoleLines)
    reportMissing(redPointFound, greenPointFound);
  if (drawn)
    showAnnotated(camImageMsg->header, camImage->image, found);
  imageTopics.publishGreenMask(camImageMsg->header, found.greenMask);
  imageTopics.publishRedMask(camImageMsg->header, found.redMask);

  if (settings.consoleLines)
    std::cout << std::endl;
}

void MarkerFinder::showAnnotated(const std_msgs::Header& header, const cv::Mat& image,
                                 const FrameMarkers& found)
{
  // On a copy: the message stays as it came.
  cv::Mat frame = windows.canvas(image.size());
  image.copyTo(frame);
  annotate(frame, found.redPt, found.greenPt, found.redPointFound, found.greenPointFound);
  if (colourBlobs.configured())
    markBlobs(frame, colourBlobs.classes(), colourBlobs.blobs());
  windows.show(frame);
  imageTopics.publishAnnotated(header, frame);
}

void MarkerFinder::takeColourClasses()
{
  const std::string error = colourBlobs.useColours(settings.colours);
  if (!error.empty())
    ROS_ERROR("Cannot use the colour classes (%s): the built-in green and red are used",
              error.c_str());
}

void MarkerFinder::detectMarkers(const cv::Mat& bgr, bool blobsListed, FrameMarkers& found)
{
  const bool greenClass = colourBlobs.classNamed(GREEN_CLASS) >= 0;
  const bool redClass = colourBlobs.classNamed(RED_CLASS) >= 0;
  const BlobListBounds bounds = blobBounds(settings.detection, settings.maxBlobs);
  // Without classes the built-in planes' blobs are listed from the masks,
  // the planes as thresholded (the red one outside the green marker): copies
  // that the searches, which mark the planes, leave alone.
  const bool builtInListed = blobsListed && !colourBlobs.configured();
  MarkerMasks masks;
  // A class "red" beside the built-in green is searched outside that green
  // marker, found again in its mask (takeClassMarkers).
  const bool builtInGreenCut = redClass && !greenClass;
  masks.green =
      builtInListed || builtInGreenCut || imageTopics.greenMaskWanted() ? &found.greenMask : nullptr;
  masks.red = builtInListed || imageTopics.redMaskWanted() ? &found.redMask : nullptr;
  // The marker planes come straight from the BGR pixels, as from the
  // frame's HSV form. Beside a class "green" the built-in red is made apart,
  // outside the class's green marker (takeClassMarkers).
  if (!greenClass)
    filterColorBgr(found.redPt, found.greenPt, found.redPointFound, found.greenPointFound, bgr,
                   settings.detection, masks, &found.areas, detectionBuffers);
  if (builtInListed)
    colourBlobs.listBuiltIn(found.greenMask, found.redMask, bounds);
  if (colourBlobs.configured() && (blobsListed || greenClass || redClass))
  {
    colourBlobs.listClassBlobs(bgr, bounds, &detectionBuffers.threads);
    takeClassMarkers(bgr, found);
  }
}

namespace {

void takeMarker(const SelectedMarker& marker, cv::Point& point, bool& pointFound, double& area,
                cv::Point2d& centroid)
{
  point = marker.centre;
  pointFound = marker.found;
  area = marker.area;
  centroid = marker.centroid;
}

}  // namespace

SelectedMarker MarkerFinder::classMarker(int index, cv::Mat* mask)
{
  const cv::Mat& plane = colourBlobs.classPlane(index);
  // The mask of a marker is the plane it is selected from: 255 wherever
  // the class is (the listing left marks of other values on its borders).
  if (mask != nullptr && !plane.empty())
    cv::compare(plane, 0, *mask, cv::CMP_NE);
  return selectMarker(plane, settings.detection, classMarkerFramed, &detectionBuffers.searchScratch,
                      &detectionBuffers.threads);
}

SelectedMarker MarkerFinder::redClassMarker(int index, const std::vector<cv::Point>& greenContour,
                                            cv::Mat* mask)
{
  return selectMarkerOutside(colourBlobs.classPlane(index), settings.detection, greenContour,
                             classMarkerFramed, mask, &detectionBuffers.searchScratch,
                             &detectionBuffers.threads);
}

void MarkerFinder::takeClassMarkers(const cv::Mat& bgr, FrameMarkers& found)
{
  cv::Mat* greenMask = imageTopics.greenMaskWanted() ? &found.greenMask : nullptr;
  cv::Mat* redMask = imageTopics.redMaskWanted() ? &found.redMask : nullptr;
  const int greenClass = colourBlobs.classNamed(GREEN_CLASS);
  const int redClass = colourBlobs.classNamed(RED_CLASS);
  SelectedMarker green;
  if (greenClass >= 0)
  {
    green = classMarker(greenClass, greenMask);
    takeMarker(green, found.greenPt, found.greenPointFound, found.areas.green, found.areas.greenCentroid);
  }
  else if (redClass >= 0)
  {
    // The built-in green marker's border, from its plane as thresholded:
    // the same blob by the same rules as detection selected.
    green = selectMarker(found.greenMask, settings.detection, builtInGreenFramed,
                         &detectionBuffers.searchScratch, &detectionBuffers.threads);
  }
  SelectedMarker red;
  if (redClass >= 0)
    red = redClassMarker(redClass, green.contour, redMask);
  else if (greenClass >= 0)
    red = selectRedOutside(bgr, settings.detection, green.contour, redMarkerBuffers, redMask,
                           &detectionBuffers.searchScratch, &detectionBuffers.threads);
  else
    return;
  takeMarker(red, found.redPt, found.redPointFound, found.areas.red, found.areas.redCentroid);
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
