// The markers on the floor (see floor_output.h).
#include "node/floor_output.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include <ros/console.h>

#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"
#include "floor/pair_measurement.h"
#include "node/floor_messages.h"
#include "settings/settings.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds: a floor that cannot keep up
// would otherwise say so thirty times a second.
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

// Whether any class lists a blob.
bool anyBlob(const ClassBlobs& blobs)
{
  return std::any_of(blobs.begin(), blobs.end(), [](const std::vector<ContourBlob>& listed) { return !listed.empty(); });
}

}  // namespace

FloorOutput::FloorOutput() : behindWarning_(WARNING_PERIOD)
{
}

void FloorOutput::start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const std::string& imageTopic,
                        const FloorSettings& settings, std::shared_ptr<TrackHealth> trackHealth,
                        std::shared_ptr<FloorHealth> floorHealth, const std::vector<RobotConfig>& robots,
                        const std::vector<std::string>& colourNames, std::shared_ptr<RobotHealth> robotHealth)
{
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    node_ = std::make_unique<ros::NodeHandle>(node);
    pair_.setUp(std::move(trackHealth));
    robots_.setUp(robots, colourNames, std::move(robotHealth));
    camera_.setUp(node, imageTopic, std::move(floorHealth));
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
  // A robot's own frame as the floor frame would put it below itself on tf.
  if (response.why.empty())
    response.why = robots_.floorFrameError(wanted.frame);
  if (!response.why.empty())
    return true;
  const bool restart = !floor_pub || wanted.frame != settings_.frame || !settings_.hasHomography;
  const bool newPlacing = !sameHomography(wanted.homography, settings_.homography);
  if (restart)
    stopOutput();
  settings_ = wanted;
  if (restart)
    startOutput();
  else if (newPlacing)
  {
    pair_.beginTrackIfTracking();
    robots_.restartTracks();
  }
  ROS_INFO("The markers are placed on the floor (\"%s\") through a new homography from the next frame on",
           settings_.frame.c_str());
  response.ok = true;
  return true;
}

void FloorOutput::startOutput()
{
  ros::NodeHandle& node = *node_;
  floor_pub = node.advertise<tandrik::FloorMarkerPair>("floor_markers", 1000);
  pair_.start(node, settings_);
  robots_.start(node, settings_);
  {
    const std::lock_guard<std::mutex> lock(framesMutex_);
    accepting_ = true;
  }
  if (!settings_.hasHomography)
    camera_.start(node);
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
  camera_.stop();
  pair_.stop();
  robots_.stop();
  floor_pub = ros::Publisher();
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
    buffer = camera_.transforms();
    const bool anythingToPlace = frame.redFound || frame.greenFound || anyBlob(frame.blobs);
    if (!settings_.enabled() || settings_.hasHomography || !buffer || !anythingToPlace)
      return;
    floorFrame = settings_.frame;
    tfTimeout = settings_.tfTimeout;
  }
  // Without a calibration that can be used the frame is not placed:
  // nothing to wait for.
  if (!camera_.hasUsableCalibration())
    return;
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
                          const cv::Point2d& red, bool greenFound, const cv::Point2d& green,
                          const ClassBlobs* blobs, const std::vector<std::string>* names)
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
    if (blobs && names && robots_.configured())
    {
      frame.blobs = *blobs;
      frame.classNames = *names;
    }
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

void FloorOutput::place(FloorFrame& frame)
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
  bool cameraLookedUp = false;
  if (settings_.hasHomography)
  {
    imageToFloor = homographyFacingTheFloor(settings_.homography, frame.size);
    for (size_t i = 0; i < places.size(); ++i)
      *places[i] = placeByHomography(imageToFloor, pixels[i], settings_.markerHeight);
  }
  else if (!places.empty())
  {
    toFloor = camera_.place(header, frame.size, places, pixels, settings_.frame, settings_.markerHeight);
    cameraLookedUp = true;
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
    if (pair_.wantsCovariance())
      measurement = measurePlacedPair(redPlace, frame.red, greenPlace, frame.green,
                                      settings_.hasHomography ? &imageToFloor : nullptr, toFloor,
                                      settings_.pixelSigma, settings_.floorSigma);
    pair_.publishMeasured(pair, measurement, settings_);
  }
  pair_.track(pair.header, measurement, settings_);
  if (robots_.configured())
  {
    checkRobotFrames(header.frame_id);
    robots_.track(pair.header, placeBlobs(frame, imageToFloor, std::move(toFloor), cameraLookedUp), settings_);
  }
}

std::vector<FloorBlob> FloorOutput::placeBlobs(FloorFrame& frame, const cv::Matx33d& imageToFloor,
                                               PixelsToFloor toFloor, bool cameraLookedUp)
{
  const ClassBlobs blobs = robots_.inTracksOrder(frame.classNames, std::move(frame.blobs));
  // Nothing to place: no camera to look up, and so no warning that there is
  // none (waitForTransform did not wait for one either).
  if (!anyBlob(blobs))
    return {};
  if (settings_.hasHomography)
    return placeBlobsByHomography(blobs, imageToFloor, settings_.pixelSigma, settings_.floorSigma);
  // Without the pair's markers the camera's map was not looked for yet; when
  // it was and none came, a second look would only warn again.
  if (!cameraLookedUp)
    toFloor = camera_.place(frame.header, frame.size, {}, {}, settings_.frame, settings_.markerHeight);
  if (!toFloor)
    return {};
  return placeBlobsThrough(blobs, toFloor, settings_.pixelSigma, settings_.floorSigma);
}

void FloorOutput::checkRobotFrames(const std::string& cameraFrame)
{
  // Once a camera frame, the chain known: a string compare every other frame.
  if (robots_.checkedFor(cameraFrame))
    return;
  if (settings_.hasHomography)
  {
    robots_.checkCameraFrames(cameraFrame, {}, true);
    return;
  }
  const std::vector<std::string> chain = camera_.chainToCamera(settings_.frame, cameraFrame);
  robots_.checkCameraFrames(cameraFrame, chain, !chain.empty());
}

}  // namespace tandrik
