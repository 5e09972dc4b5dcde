// The markers on the floor (see floor_output.h).
#include "node/floor_output.h"

#include <algorithm>
#include <exception>

#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/PoseWithCovarianceStamped.h>
#include <geometry_msgs/TransformStamped.h>
#include <image_transport/camera_common.h>
#include <nav_msgs/Odometry.h>
#include <opencv2/core.hpp>
#include <ros/console.h>
#include <tf2/LinearMath/Transform.h>
#include <tf2/exceptions.h>
#include <tf2_geometry_msgs/tf2_geometry_msgs.h>

#include "settings/settings.h"
#include "tandrik/PairTrack.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds: a camera without a
// calibration would otherwise say so thirty times a second.
constexpr double WARNING_PERIOD = 5.0;

// How often a frame waiting for its transform looks for it again.
constexpr std::chrono::milliseconds TF_POLL(5);

// Frames waiting to be placed, at most: beyond, a floor that cannot keep up
// (a transform waited for longer than frames come) lets its oldest go.
constexpr std::size_t MOST_WAITING_FRAMES = 1000;

// ~tf_timeout as a steady clock's duration: any value the settings allow,
// none of them too large for the clock (a billion seconds is for ever).
std::chrono::steady_clock::duration tfWait(double seconds)
{
  if (!(seconds > 0.0))
    return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
}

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

// The calibration as the camera's driver sent it, without ROS.
CameraCalibration calibrationOf(const sensor_msgs::CameraInfo& info)
{
  CameraCalibration calibration;
  calibration.width = info.width;
  calibration.height = info.height;
  calibration.distortionModel = info.distortion_model;
  calibration.D = info.D;
  calibration.K = cv::Matx33d(info.K.data());
  calibration.binningX = info.binning_x;
  calibration.binningY = info.binning_y;
  calibration.roiX = info.roi.x_offset;
  calibration.roiY = info.roi.y_offset;
  calibration.roiWidth = info.roi.width;
  calibration.roiHeight = info.roi.height;
  return calibration;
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

cv::Point2d onPlane(const FloorPlace& place)
{
  return cv::Point2d(place.point.x, place.point.y);
}

}  // namespace

FloorOutput::FloorOutput()
  : calibrationWarning_(WARNING_PERIOD), transformWarning_(WARNING_PERIOD), behindWarning_(WARNING_PERIOD),
    stampWarning_(WARNING_PERIOD), timeBackWarning_(WARNING_PERIOD), unusableCalibrationWarning_(WARNING_PERIOD)
{
}

void FloorOutput::start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const std::string& imageTopic,
                        const FloorSettings& settings, std::shared_ptr<TrackHealth> trackHealth,
                        std::shared_ptr<FloorHealth> floorHealth)
{
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    node_ = std::make_unique<ros::NodeHandle>(node);
    trackHealth_ = std::move(trackHealth);
    floorHealth_ = std::move(floorHealth);
    infoTopic_ = cameraInfoTopic(node, imageTopic);
    {
      const std::lock_guard<std::mutex> framesLock(framesMutex_);
      stopping_ = false;
    }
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
  useFloorHomography(wanted, cv::Matx33d(request.homography.data()));
  response.why = floorProblem(wanted);
  if (!response.why.empty())
    return true;
  const bool restart = !floor_pub || wanted.frame != settings_.frame || !settings_.hasHomography;
  const bool newPlacing = !sameHomography(wanted.homography, settings_.homography);
  if (restart)
    stopOutput();
  settings_ = wanted;
  if (restart)
    startOutput();
  else if (newPlacing && tracker_)
    beginTrack();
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
  pose_cov_pub = node.advertise<geometry_msgs::PoseWithCovarianceStamped>("pair_pose_cov", 1000);
  if (settings_.track)
  {
    odom_pub = node.advertise<nav_msgs::Odometry>("pair_odom", 1000);
    track_pub = node.advertise<tandrik::PairTrack>("pair_track", 1000);
    if (!tracker_)
      tracker_.emplace(settings_.tracker);
    beginTrack();
  }
  else
  {
    tracker_.reset();
  }
  if (!settings_.pairFrame.empty() && settings_.pairTf)
    pairTransforms_.start();
  {
    const std::lock_guard<std::mutex> lock(framesMutex_);
    accepting_ = true;
  }
  if (settings_.hasHomography)
    return;
  // A camera sends its calibration beside each frame; the newest is used,
  // and a frame never waits for one.
  info_sub = node.subscribe(infoTopic_, 1, &FloorOutput::onCameraInfo, this);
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

void FloorOutput::beginTrack()
{
  tracker_->restart();
  lastTracked_ = ros::Time();
}

void FloorOutput::stop()
{
  {
    const std::lock_guard<std::mutex> lock(framesMutex_);
    stopping_ = true;
  }
  // Wakes the output's thread, also from a wait for a transform.
  framesChanged_.notify_all();
  if (placer_.joinable())
    placer_.join();
  // Once the thread is gone: shutting the service down waits for a call in
  // progress, which may be waiting for mutex_.
  homography_srv = ros::ServiceServer();
  const std::lock_guard<std::mutex> lock(mutex_);
  stopOutput();
  const std::lock_guard<std::mutex> framesLock(framesMutex_);
  frames_.clear();
}

void FloorOutput::stopOutput()
{
  {
    const std::lock_guard<std::mutex> lock(framesMutex_);
    accepting_ = false;
  }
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
  pairTransforms_.stop();
  track_pub = ros::Publisher();
  odom_pub = ros::Publisher();
  pose_cov_pub = ros::Publisher();
  pose_pub = ros::Publisher();
  floor_pub = ros::Publisher();
}

void FloorOutput::onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info)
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

std::optional<CameraGeometry> FloorOutput::cameraFor(const cv::Size& frameSize, std::string& why,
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

PixelsToFloor FloorOutput::placeByCamera(const FloorFrame& frame, const std::vector<FloorPlace*>& places,
                                         const std::vector<cv::Point2d>& pixels)
{
  const std_msgs::Header& header = frame.header;
  std::string why;
  const std::optional<CameraGeometry> camera = cameraFor(frame.size, why, whyNotPlaced_);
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
        tfBuffer_->lookupTransform(settings_.frame, header.frame_id, header.stamp);
    tf2::fromMsg(transform.transform, cameraToFloor);
  }
  catch (const tf2::TransformException& e)
  {
    if (transformWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("No place on the floor: no transform from \"%s\" to \"%s\": %s", header.frame_id.c_str(),
               settings_.frame.c_str(), e.what());
    for (FloorPlace* place : places)
      *place = notPlaced(why_not::NO_TRANSFORM);
    return PixelsToFloor();
  }
  const CameraPose pose = cameraPose(cameraToFloor);
  const std::vector<FloorPlace> placed = placeThroughCamera(*camera, pose, pixels, settings_.markerHeight);
  for (size_t i = 0; i < places.size(); ++i)
    *places[i] = placed[i];
  // The same map again for the covariance's Jacobians, the lens and all.
  return cameraPixelsToFloor(*camera, pose, settings_.markerHeight);
}

bool FloorOutput::stoppingWithin(std::chrono::steady_clock::duration period)
{
  std::unique_lock<std::mutex> lock(framesMutex_);
  return framesChanged_.wait_for(lock, period, [this] { return stopping_; });
}

void FloorOutput::waitForTransform(const FloorFrame& frame)
{
  std::shared_ptr<tf2_ros::Buffer> buffer;
  std::string floorFrame;
  double tfTimeout = 0.0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!settings_.enabled() || settings_.hasHomography || !tfBuffer_ || !(frame.redFound || frame.greenFound))
      return;
    buffer = tfBuffer_;
    floorFrame = settings_.frame;
    tfTimeout = settings_.tfTimeout;
  }
  {
    // Without a calibration that can be used the frame is not placed:
    // nothing to wait for.
    const std::lock_guard<std::mutex> lock(infoMutex_);
    if (!calibration_ || !calibration_->camera)
      return;
  }
  // Looked for again every few milliseconds rather than through tf2_ros's
  // own wait (canTransform with a timeout), which takes the timeout as a
  // ros::Duration added to a ros::Time, and cannot be woken by stop().
  const std_msgs::Header& header = frame.header;
  const std::chrono::steady_clock::time_point deadline = frame.arrival + tfWait(tfTimeout);
  while (!buffer->canTransform(floorFrame, header.frame_id, header.stamp))
  {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now >= deadline || stoppingWithin(std::min<std::chrono::steady_clock::duration>(deadline - now, TF_POLL)))
      return;
  }
}

void FloorOutput::publish(const std_msgs::Header& header, const cv::Size& frameSize, bool redFound,
                          const cv::Point2d& red, bool greenFound, const cv::Point2d& green)
{
  FloorFrame frame;
  frame.arrival = std::chrono::steady_clock::now();
  {
    const std::lock_guard<std::mutex> lock(framesMutex_);
    if (!accepting_ || stopping_)
      return;
    frame.header = header;
    frame.size = frameSize;
    frame.redFound = redFound;
    frame.red = red;
    frame.greenFound = greenFound;
    frame.green = green;
    if (frames_.size() >= MOST_WAITING_FRAMES)
    {
      frames_.pop_front();
      if (behindWarning_.due(ros::Time::now().toSec()))
        ROS_WARN("The floor output falls behind the frames: the oldest of %zu waiting are let go",
                 MOST_WAITING_FRAMES);
    }
    frames_.push_back(std::move(frame));
    if (!placer_.joinable())
      placer_ = std::thread(&FloorOutput::placeFrames, this);
  }
  framesChanged_.notify_all();
}

void FloorOutput::placeFrames()
{
  for (;;)
  {
    FloorFrame frame;
    {
      std::unique_lock<std::mutex> lock(framesMutex_);
      framesChanged_.wait(lock, [this] { return stopping_ || !frames_.empty(); });
      if (stopping_)
        return;
      frame = std::move(frames_.front());
      frames_.pop_front();
    }
    // Nothing may leave this thread: an exception here would end the process
    // (and in a nodelet, the manager and the camera beside it).
    try
    {
      // The wait for the camera's transform holds no lock that a change of
      // settings (~set_floor_homography) takes.
      waitForTransform(frame);
      const std::lock_guard<std::mutex> lock(mutex_);
      place(frame);
    }
    catch (const std::exception& e)
    {
      ROS_ERROR("No place on the floor for the frame of %.3f s: %s", frame.header.stamp.toSec(), e.what());
    }
  }
}

void FloorOutput::place(const FloorFrame& frame)
{
  if (!settings_.enabled() || !floor_pub)
    return;
  const std_msgs::Header& header = frame.header;
  // A marker not found in the image is not found on the floor.
  FloorPlace redPlace, greenPlace;
  std::vector<FloorPlace*> places;
  std::vector<cv::Point2d> pixels;
  if (frame.redFound)
  {
    places.push_back(&redPlace);
    pixels.push_back(frame.red);
  }
  if (frame.greenFound)
  {
    places.push_back(&greenPlace);
    pixels.push_back(frame.green);
  }
  cv::Matx33d imageToFloor;
  PixelsToFloor toFloor;
  if (settings_.hasHomography)
  {
    imageToFloor = homographyFacingTheFloor(settings_.homography, frame.size);
    for (size_t i = 0; i < places.size(); ++i)
      *places[i] = placeByHomography(imageToFloor, pixels[i], settings_.markerHeight);
  }
  else if (!places.empty())
  {
    toFloor = placeByCamera(frame, places, pixels);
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
  std::optional<PairMeasurement> measurement;
  if (pair.pose_found)
  {
    // Through a lens the covariance costs eight more rectifications (one
    // call of undistortPoints): only for a listener or the tracker.
    if (tracker_ || pose_cov_pub.getNumSubscribers() > 0)
      measurement =
          measure(frame, redPlace, greenPlace, settings_.hasHomography ? &imageToFloor : nullptr, toFloor);
    publishMeasured(pair, measurement);
  }
  if (tracker_)
    track(pair.header, measurement);
}

std::optional<PairMeasurement> FloorOutput::measure(const FloorFrame& frame, const FloorPlace& red,
                                                    const FloorPlace& green, const cv::Matx33d* imageToFloor,
                                                    const PixelsToFloor& toFloor) const
{
  const std::vector<cv::Point2d> pixels = {frame.red, frame.green};
  std::vector<cv::Matx22d> jacobians;
  if (imageToFloor)
    jacobians = {homographyJacobian(*imageToFloor, pixels[0]), homographyJacobian(*imageToFloor, pixels[1])};
  else if (!toFloor || !numericalJacobians(toFloor, pixels, jacobians))
    return std::nullopt;  // a neighbouring pixel beyond the horizon
  const FloorPlace* places[2] = {&red, &green};
  MarkerOnFloor markers[2];
  for (int i = 0; i < 2; ++i)
  {
    markers[i].point = onPlane(*places[i]);
    markers[i].covariance = markerCovariance(jacobians[i], settings_.pixelSigma, settings_.floorSigma);
  }
  const PairMeasurement measured = measurePair(markers[0], markers[1]);
  // Places far enough to overflow their covariance (cv::checkRange: no
  // infinity, no NaN) measure nothing.
  if (cv::checkRange(measured.covariance))
    return measured;
  return std::nullopt;
}

void FloorOutput::publishMeasured(const tandrik::FloorMarkerPair& pair,
                                  const std::optional<PairMeasurement>& measurement)
{
  const PairPose measured{pair.pose.x, pair.pose.y, pair.pose.theta};
  geometry_msgs::PoseStamped pose;
  pose.header = pair.header;
  pose.pose = planarPose(measured, settings_.markerHeight);
  pose_pub.publish(pose);
  if (measurement)
    pose_cov_pub.publish(withCovariance(pose, measurement->covariance));
  // While the pair is tracked, tf carries the tracker's pose instead.
  if (!tracker_)
    pairTransforms_.send(pair.header, settings_.pairFrame, measured, settings_.markerHeight);
}

void FloorOutput::track(const std_msgs::Header& header, const std::optional<PairMeasurement>& measurement)
{
  // Time that went back (a recording played again, a simulation reset)
  // begins a new track, as tf2's buffer starts afresh. A frame stamped
  // before the last one by less than the coasting time came out of order,
  // and is refused, as one stamped as the one before it is, while the track
  // goes on: a fuser drops a message stamped no later than the one before
  // it, and the filter would have to go back in time.
  if (tracker_->timeWentBack(header.stamp.toSec()))
  {
    if (timeBackWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("Time went back from %.6f s to %.6f s: the pair's track begins again", lastTracked_.toSec(),
               header.stamp.toSec());
    tracker_->restart();
  }
  const std::optional<TrackFrame> tracked = tracker_->frame(header.stamp.toSec(), measurement);
  if (!tracked)
  {
    if (stampWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("A frame stamped %.6f s, not after the one before it, is not tracked", header.stamp.toSec());
    return;
  }
  lastTracked_ = header.stamp;
  if (trackHealth_)
    trackHealth_->tracked(tracked->trackId, tracked->age, tracked->coasting, measurement.has_value(),
                          tracked->innovation, tracked->rejected);

  track_pub.publish(trackAccount(header, *tracked));
  if (!tracked->tracking())
    return;
  odom_pub.publish(pairOdometry(header, settings_.pairFrame, *tracked, settings_.markerHeight));
  pairTransforms_.send(header, settings_.pairFrame, tracked->pose, settings_.markerHeight);
}

}  // namespace tandrik
