// Placing the markers through the camera (see camera_placing.h).
#include "node/camera_placing.h"

#include <algorithm>

#include <geometry_msgs/TransformStamped.h>
#include <image_transport/camera_common.h>
#include <ros/console.h>
#include <tf2/LinearMath/Transform.h>
#include <tf2/exceptions.h>
#include <tf2_geometry_msgs/tf2_geometry_msgs.h>

#include "settings/calibration_message.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds: a camera without a
// calibration would otherwise say so thirty times a second.
constexpr double WARNING_PERIOD = 5.0;

// The camera's info topic: the image topic's sibling, remapped itself when
// the command line or launch file remaps it; else, as image_transport's
// camera subscriber finds it, beside the image topic after that one's
// remapping (getCameraInfoTopic of the resolved name).
std::string cameraInfoTopic(const ros::NodeHandle& node, const std::string& imageTopic)
{
  const std::string sibling = image_transport::getCameraInfoTopic(imageTopic);
  const std::string remapped = node.resolveName(sibling);
  if (remapped != node.resolveName(sibling, false))
    return remapped;
  return image_transport::getCameraInfoTopic(node.resolveName(imageTopic));
}

// The camera's optical frame on the floor, as tf gives it.
CameraPose cameraPose(const tf2::Transform& cameraToFloor)
{
  CameraPose pose;
  const tf2::Matrix3x3& basis = cameraToFloor.getBasis();
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      pose.opticalToFloor(row, col) = basis[row][col];
  const tf2::Vector3& origin = cameraToFloor.getOrigin();
  pose.origin = cv::Vec3d(origin.x(), origin.y(), origin.z());
  return pose;
}

std::string frameSize(const cv::Size& size)
{
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

FloorPlace notPlaced(const char* why)
{
  FloorPlace place;
  place.whyNot = why;
  return place;
}

}  // namespace

CameraPlacing::CameraPlacing()
  : calibrationWarning_(WARNING_PERIOD), transformWarning_(WARNING_PERIOD), unusableCalibrationWarning_(WARNING_PERIOD)
{
}

void CameraPlacing::setUp(const ros::NodeHandle& node, const std::string& imageTopic,
                          std::shared_ptr<FloorHealth> floorHealth)
{
  floorHealth_ = std::move(floorHealth);
  infoTopic_ = cameraInfoTopic(node, imageTopic);
}

void CameraPlacing::start(ros::NodeHandle& node)
{
  // A camera sends its calibration beside each frame; the newest is used,
  // and a frame never waits for one.
  info_sub = node.subscribe(infoTopic_, 1, &CameraPlacing::onCameraInfo, this);
  tfBuffer_ = std::make_shared<tf2_ros::Buffer>();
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

void CameraPlacing::stop()
{
  info_sub = ros::Subscriber();
  {
    // A calibration comes again with the output; until then none is used.
    const std::lock_guard<std::mutex> lock(infoMutex_);
    calibration_.reset();
  }
  if (floorHealth_)
    floorHealth_->calibrationProblem("");
  // Disabling the queue wakes its thread.
  tfQueue_.disable();
  if (tfThread_.joinable())
    tfThread_.join();
  tfListener_.reset();
  tfQueue_.clear();
  tfBuffer_.reset();
}

bool CameraPlacing::hasUsableCalibration()
{
  const std::lock_guard<std::mutex> lock(infoMutex_);
  return calibration_ && calibration_->camera;
}

void CameraPlacing::onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info)
{
  auto judged = std::make_shared<JudgedCalibration>();
  judged->camera = CameraGeometry::judge(calibrationOf(*info), judged->problem);
  // An all-zero K is how a camera says it has not been calibrated
  // (sensor_msgs/CameraInfo): no calibration, rather than a wrong one.
  judged->uncalibrated = std::all_of(info->K.begin(), info->K.end(), [](double v) { return v == 0.0; });
  const bool unusable = !judged->camera && !judged->uncalibrated;
  // infoTopic_ is set before the subscription that calls this, and kept.
  if (unusable && unusableCalibrationWarning_.due(ros::Time::now().toSec()))
    ROS_WARN("No place on the floor: the CameraInfo on %s cannot be used: %s", infoTopic_.c_str(),
             judged->problem.c_str());
  if (floorHealth_)
    floorHealth_->calibrationProblem(unusable ? judged->problem : "");
  const std::lock_guard<std::mutex> lock(infoMutex_);
  calibration_ = std::move(judged);
}

std::vector<std::string> CameraPlacing::chainToCamera(const std::string& floorFrame,
                                                      const std::string& cameraFrame) const
{
  std::vector<std::string> chain;
  if (!tfBuffer_)
    return chain;
  try
  {
    // BufferCore::_chainAsVector walks the parents from both ends to where
    // they meet, as lookupTransform does, at the latest transforms.
    tfBuffer_->_chainAsVector(floorFrame, ros::Time(), cameraFrame, ros::Time(), floorFrame, chain);
  }
  catch (const tf2::TransformException&)
  {
    chain.clear();
  }
  return chain;
}

std::optional<CameraGeometry> CameraPlacing::cameraFor(const cv::Size& frameSize, std::string& why,
                                                       std::string& whyNot)
{
  std::shared_ptr<const JudgedCalibration> calibration;
  {
    const std::lock_guard<std::mutex> lock(infoMutex_);
    calibration = calibration_;
  }
  whyNot = why_not::NO_CALIBRATION;
  if (!calibration)
  {
    why = "no CameraInfo received on " + info_sub.getTopic();
    return std::nullopt;
  }
  if (calibration->uncalibrated)
  {
    why = "the CameraInfo on " + info_sub.getTopic() + " has an all-zero K";
    return std::nullopt;
  }
  if (!calibration->camera)
  {
    // Said when it came.
    whyNot = std::string(why_not::UNUSABLE_CALIBRATION) + ": " + calibration->problem;
    return std::nullopt;
  }
  // A camera that bins or crops names its frames' size in its binning and
  // region of interest.
  const CameraGeometry& camera = *calibration->camera;
  if (camera.frameSize() != frameSize)
  {
    why = "the CameraInfo on " + info_sub.getTopic() + " is for " + tandrik::frameSize(camera.frameSize()) +
          " frames, this frame is " + tandrik::frameSize(frameSize);
    return std::nullopt;
  }
  return camera;
}

PixelsToFloor CameraPlacing::place(const std_msgs::Header& header, const cv::Size& frameSize,
                                   const std::vector<FloorPlace*>& places, const std::vector<cv::Point2d>& pixels,
                                   const std::string& floorFrame, double markerHeight)
{
  std::string why;
  const std::optional<CameraGeometry> camera = cameraFor(frameSize, why, whyNotPlaced_);
  if (!camera)
  {
    if (!why.empty() && calibrationWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("No place on the floor: %s", why.c_str());
    for (FloorPlace* place : places)
      *place = notPlaced(whyNotPlaced_.c_str());
    return PixelsToFloor();
  }
  tf2::Transform cameraToFloor;
  try
  {
    // The camera's pose at the frame's own stamp, once it has come or the
    // wait is up (lookupTransform then says why there is none).
    const geometry_msgs::TransformStamped transform =
        tfBuffer_->lookupTransform(floorFrame, header.frame_id, header.stamp);
    tf2::fromMsg(transform.transform, cameraToFloor);
  }
  catch (const tf2::TransformException& e)
  {
    if (transformWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("No place on the floor: no transform from \"%s\" to \"%s\": %s", header.frame_id.c_str(),
               floorFrame.c_str(), e.what());
    for (FloorPlace* place : places)
      *place = notPlaced(why_not::NO_TRANSFORM);
    return PixelsToFloor();
  }
  const CameraPose pose = cameraPose(cameraToFloor);
  // Asked with no markers, for the map alone (the robots' blobs).
  if (!pixels.empty())
  {
    const std::vector<FloorPlace> placed = placeThroughCamera(*camera, pose, pixels, markerHeight);
    for (size_t i = 0; i < places.size(); ++i)
      *places[i] = placed[i];
  }
  // The same map again for the covariance's Jacobians, the lens and all.
  return cameraPixelsToFloor(*camera, pose, markerHeight);
}

}  // namespace tandrik
