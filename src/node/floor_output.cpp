// The markers on the floor (see floor_output.h).
#include "node/floor_output.h"

#include <algorithm>

#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TransformStamped.h>
#include <ros/console.h>
#include <tf2/LinearMath/Quaternion.h>
#include <tf2/LinearMath/Transform.h>
#include <tf2/exceptions.h>
#include <tf2_geometry_msgs/tf2_geometry_msgs.h>

#include "settings/settings.h"
#include "tandrik/FloorMarkerPair.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds: a camera without a
// calibration would otherwise say so thirty times a second.
constexpr double WARNING_PERIOD = 5.0;

bool allZero(const boost::array<double, 9>& values)
{
  return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

tandrik::FloorMarker floorMarker(const FloorPlace& place)
{
  tandrik::FloorMarker marker;
  marker.found = place.found;
  if (place.found)
  {
    marker.point.x = place.point.x;
    marker.point.y = place.point.y;
    marker.point.z = place.point.z;
  }
  else
  {
    marker.why_not = place.whyNot;
  }
  return marker;
}

FloorPlace notPlaced(const char* why)
{
  FloorPlace place;
  place.whyNot = why;
  return place;
}

}  // namespace

cv::Vec3d opticalRay(const image_geometry::PinholeCameraModel& model, const cv::Point2d& pixel)
{
  const cv::Point3d rectified = model.projectPixelTo3dRay(model.rectifyPoint(pixel));
  return model.rotationMatrix().t() * cv::Vec3d(rectified.x, rectified.y, rectified.z);
}

void FloorOutput::start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const FloorSettings& settings)
{
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    node_ = std::make_unique<ros::NodeHandle>(node);
    settings_ = settings;
    if (settings_.enabled())
      startOutput();
  }
  homography_srv = privateNode.advertiseService("set_floor_homography", &FloorOutput::setHomography, this);
}

bool FloorOutput::setHomography(tandrik::SetFloorHomography::Request& request,
                                tandrik::SetFloorHomography::Response& response)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  FloorSettings wanted = settings_;
  if (!request.floor_frame.empty())
    wanted.frame = request.floor_frame;
  wanted.hasHomography = true;
  if (request.homography.size() != 9)
  {
    response.why = "a homography is nine numbers, not " + std::to_string(request.homography.size());
    return true;
  }
  for (int i = 0; i < 9; ++i)
    wanted.homography.val[i] = request.homography[static_cast<size_t>(i)];
  response.why = floorProblem(wanted);
  if (!response.why.empty())
    return true;
  const bool restart = !floor_pub || wanted.frame != settings_.frame || !settings_.hasHomography;
  if (restart)
    stopOutput();
  settings_ = wanted;
  if (restart)
    startOutput();
  ROS_INFO("The markers are placed on the floor (\"%s\") through a new homography from the next frame on",
           settings_.frame.c_str());
  response.ok = true;
  return true;
}

void FloorOutput::startOutput()
{
  ros::NodeHandle& node = *node_;
  floor_pub = node.advertise<tandrik::FloorMarkerPair>("floor_markers", 1000);
  pose_pub = node.advertise<geometry_msgs::PoseStamped>("pair_pose", 1000);
  if (!settings_.pairFrame.empty())
    tfBroadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>();
  if (settings_.hasHomography)
    return;
  // A camera sends its calibration beside each frame; the newest is used,
  // and a frame never waits for one.
  info_sub = node.subscribe("gscam/camera_info", 1, &FloorOutput::onCameraInfo, this);
  tfBuffer_ = std::make_unique<tf2_ros::Buffer>();
  // Waiting for a transform is then allowed: this thread fills the buffer.
  tfBuffer_->setUsingDedicatedThread(true);
  ros::NodeHandle tfNode(node);
  tfNode.setCallbackQueue(&tfQueue_);
  tfQueue_.enable();
  tfListener_ = std::make_unique<tf2_ros::TransformListener>(*tfBuffer_, tfNode, false);
  tfThread_ = std::thread([this] {
    // The timeout only bounds how long stop() waits when nothing comes.
    while (tfQueue_.isEnabled())
      tfQueue_.callAvailable(ros::WallDuration(0.5));
  });
}

void FloorOutput::stop()
{
  homography_srv = ros::ServiceServer();
  const std::lock_guard<std::mutex> lock(mutex_);
  stopOutput();
}

void FloorOutput::stopOutput()
{
  info_sub = ros::Subscriber();
  // Disabling the queue wakes its thread.
  tfQueue_.disable();
  if (tfThread_.joinable())
    tfThread_.join();
  tfListener_.reset();
  tfQueue_.clear();
  tfBuffer_.reset();
  tfBroadcaster_.reset();
  pose_pub = ros::Publisher();
  floor_pub = ros::Publisher();
}

void FloorOutput::onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info)
{
  const std::lock_guard<std::mutex> lock(infoMutex_);
  info_ = info;
}

bool FloorOutput::cameraModel(const cv::Size& frameSize, image_geometry::PinholeCameraModel& model,
                              std::string& why)
{
  sensor_msgs::CameraInfoConstPtr info;
  {
    const std::lock_guard<std::mutex> lock(infoMutex_);
    info = info_;
  }
  if (!info)
  {
    why = "no CameraInfo received on " + info_sub.getTopic();
    return false;
  }
  if (allZero(info->K))
  {
    why = "the CameraInfo on " + info_sub.getTopic() + " has an all-zero K";
    return false;
  }
  if (static_cast<int>(info->width) != frameSize.width || static_cast<int>(info->height) != frameSize.height)
  {
    why = "the CameraInfo on " + info_sub.getTopic() + " is for " + std::to_string(info->width) + "x" +
          std::to_string(info->height) + " frames, this frame is " + std::to_string(frameSize.width) + "x" +
          std::to_string(frameSize.height);
    return false;
  }
  if (info != modelInfo_)
  {
    // A camera calibrated by hand may give K alone: its projection is then K.
    sensor_msgs::CameraInfo complete = *info;
    if (std::all_of(complete.P.begin(), complete.P.end(), [](double v) { return v == 0.0; }))
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
          complete.P[static_cast<size_t>(row * 4 + col)] = complete.K[static_cast<size_t>(row * 3 + col)];
    if (allZero(complete.R))
      complete.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    model_.fromCameraInfo(complete);
    modelInfo_ = info;
  }
  model = model_;
  return true;
}

void FloorOutput::placeByCamera(const std_msgs::Header& header, const cv::Size& frameSize,
                                const std::vector<FloorPlace*>& places, const std::vector<cv::Point2d>& pixels)
{
  image_geometry::PinholeCameraModel model;
  std::string why;
  if (!cameraModel(frameSize, model, why))
  {
    ROS_WARN_THROTTLE(WARNING_PERIOD, "No place on the floor: %s", why.c_str());
    for (FloorPlace* place : places)
      *place = notPlaced(why_not::NO_CALIBRATION);
    return;
  }
  tf2::Transform cameraToFloor;
  try
  {
    // The camera's pose at the frame's own stamp, waited for a little.
    const geometry_msgs::TransformStamped transform = tfBuffer_->lookupTransform(
        settings_.frame, header.frame_id, header.stamp, ros::Duration(settings_.tfTimeout));
    tf2::fromMsg(transform.transform, cameraToFloor);
  }
  catch (const tf2::TransformException& e)
  {
    ROS_WARN_THROTTLE(WARNING_PERIOD, "No place on the floor: no transform from \"%s\" to \"%s\": %s",
                      header.frame_id.c_str(), settings_.frame.c_str(), e.what());
    for (FloorPlace* place : places)
      *place = notPlaced(why_not::NO_TRANSFORM);
    return;
  }
  const tf2::Vector3 origin = cameraToFloor.getOrigin();
  for (size_t i = 0; i < places.size(); ++i)
  {
    const cv::Vec3d optical = opticalRay(model, pixels[i]);
    const tf2::Vector3 direction = cameraToFloor.getBasis() * tf2::Vector3(optical[0], optical[1], optical[2]);
    *places[i] = placeByRay(cv::Vec3d(origin.x(), origin.y(), origin.z()),
                            cv::Vec3d(direction.x(), direction.y(), direction.z()), settings_.markerHeight);
  }
}

void FloorOutput::publish(const std_msgs::Header& header, const cv::Size& frameSize, bool redFound,
                          const cv::Point2d& red, bool greenFound, const cv::Point2d& green)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!settings_.enabled() || !floor_pub)
    return;
  // A marker not found in the image is not found on the floor.
  FloorPlace redPlace, greenPlace;
  std::vector<FloorPlace*> places;
  std::vector<cv::Point2d> pixels;
  if (redFound)
  {
    places.push_back(&redPlace);
    pixels.push_back(red);
  }
  if (greenFound)
  {
    places.push_back(&greenPlace);
    pixels.push_back(green);
  }
  if (settings_.hasHomography)
  {
    for (size_t i = 0; i < places.size(); ++i)
      *places[i] = placeByHomography(settings_.homography, pixels[i], settings_.markerHeight);
  }
  else if (!places.empty())
  {
    placeByCamera(header, frameSize, places, pixels);
  }

  tandrik::FloorMarkerPair pair;
  pair.header.stamp = header.stamp;
  pair.header.frame_id = settings_.frame;
  pair.red = floorMarker(redPlace);
  pair.green = floorMarker(greenPlace);
  pair.pose_found = redPlace.found && greenPlace.found;
  if (pair.pose_found)
  {
    const PairPose pose = pairPose(redPlace.point, greenPlace.point);
    pair.pose.x = pose.x;
    pair.pose.y = pose.y;
    pair.pose.theta = pose.theta;
  }
  floor_pub.publish(pair);
  if (!pair.pose_found)
    return;

  tf2::Quaternion yaw;
  yaw.setRPY(0.0, 0.0, pair.pose.theta);
  geometry_msgs::PoseStamped pose;
  pose.header = pair.header;
  pose.pose.position.x = pair.pose.x;
  pose.pose.position.y = pair.pose.y;
  pose.pose.position.z = settings_.markerHeight;
  pose.pose.orientation = tf2::toMsg(yaw);
  pose_pub.publish(pose);
  if (tfBroadcaster_)
  {
    geometry_msgs::TransformStamped transform;
    transform.header = pair.header;
    transform.child_frame_id = settings_.pairFrame;
    transform.transform.translation.x = pose.pose.position.x;
    transform.transform.translation.y = pose.pose.position.y;
    transform.transform.translation.z = pose.pose.position.z;
    transform.transform.rotation = pose.pose.orientation;
    tfBroadcaster_->sendTransform(transform);
  }
}

}  // namespace tandrik
