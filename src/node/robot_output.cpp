// The robots' messages (see robot_output.h).
#include "node/robot_output.h"

#include <algorithm>
#include <utility>

#include <geometry_msgs/TransformStamped.h>
#include <nav_msgs/Odometry.h>
#include <ros/console.h>

#include "node/robot_account.h"
#include "node/robot_messages.h"
#include "tandrik/RobotArray.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds, as the pair's.
constexpr double WARNING_PERIOD = 5.0;

// A robot's frame as the pair's tracker gives one, for pairOdometry.
TrackFrame asTrackFrame(const RobotFrame& robot)
{
  TrackFrame frame;
  frame.trackId = robot.trackId;
  frame.age = robot.age;
  frame.coasting = robot.coasting;
  frame.pose = robot.pose;
  frame.poseCovariance = robot.poseCovariance;
  frame.twist = robot.twist;
  frame.twistCovariance = robot.twistCovariance;
  return frame;
}

}  // namespace

// Only the throttles need a value here. Until setUp names robots and start advertises, track
// returns at once.
RobotOutput::RobotOutput() : stampWarning_(WARNING_PERIOD), timeBackWarning_(WARNING_PERIOD)
{
}

void RobotOutput::setUp(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
                        std::shared_ptr<RobotHealth> health)
{
  robots_ = robots;
  colourNames_ = colourNames;
  health_ = std::move(health);
  // These three lists are indexed by the robot's place in robots_, without a bounds check, so they
  // have to be sized again whenever robots_ is replaced.
  stamps_.assign(robots_.size(), BroadcastStamps());
  offTf_.assign(robots_.size(), std::string());
  offTfErrors_.assign(robots_.size(), WarningThrottle(WARNING_PERIOD));
}

std::string RobotOutput::floorFrameError(const std::string& floorFrame) const
{
  return configured() ? robotsError(robots_, colourNames_, floorFrame) : std::string();
}

void RobotOutput::start(ros::NodeHandle& node, const FloorSettings& settings)
{
  if (!configured())
    return;
  robots_pub = node.advertise<tandrik::RobotArray>("robots", 1000);
  // Emptied first, so that a second start does not append behind the old publishers: odom_pubs[i]
  // must belong to robots_[i].
  odom_pubs.clear();
  for (const RobotConfig& robot : robots_)
    odom_pubs.push_back(node.advertise<nav_msgs::Odometry>(robot.name + "/pair_odom", 1000));
  if (!tracks_)
    tracks_.emplace(robots_, colourNames_, settings.tracker);
  // Also needed when the tracks were kept from an earlier start: what they followed then may have
  // been placed in another floor frame.
  restartTracks();
  // A new floor frame or way of placing: the camera's chain is another.
  cameraChecked_ = false;
  if (settings.pairTf)
    broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>();
}

void RobotOutput::stop()
{
  // The tracks themselves stay. The empty robots_pub is what makes track ignore frames until the
  // next start.
  broadcaster_.reset();
  odom_pubs.clear();
  robots_pub = ros::Publisher();
}

void RobotOutput::checkCameraFrames(const std::string& cameraFrame, const std::vector<std::string>& chain,
                                    bool complete)
{
  checkedCamera_ = cameraFrame;
  // An incomplete chain leaves checkedFor false, so the check can be asked for again once the
  // chain is known; what it found so far already applies.
  cameraChecked_ = complete;
  for (std::size_t i = 0; i < robots_.size(); ++i)
  {
    const std::string& frame = robots_[i].frameName();
    std::string problem;
    if (frame == cameraFrame)
      problem = "frame \"" + frame + "\" is the camera's frame (the images' frame_id): it gets no tf";
    else if (std::find(chain.begin(), chain.end(), frame) != chain.end())
      problem = "frame \"" + frame + "\" is on tf between the floor frame and the camera's frame \"" +
                cameraFrame + "\": it gets no tf";
    // Compared with the previous reason before that is overwritten below, so a lasting problem is
    // logged once and not at every check. due comes last because asking it counts a warning as
    // given.
    if (!problem.empty() && problem != offTf_[i] && offTfErrors_[i].due(ros::Time::now().toSec()))
      ROS_ERROR("robot %s: %s", robots_[i].name.c_str(), problem.c_str());
    // Unlike the log, this is not throttled, and it also passes on the change back to "", which
    // tells that the problem is gone.
    if (health_ && problem != offTf_[i])
      health_->frameProblem(i, problem);
    offTf_[i] = std::move(problem);
  }
}

void RobotOutput::restartTracks()
{
  if (!tracks_)
    return;
  tracks_->restart();
  lastTracked_ = 0.0;
  if (health_)
    health_->restart();
}

// Example: the tracks were made with (green, red) and a frame lists (red, green). Then ordered[0]
// takes blobs[1] and ordered[1] takes blobs[0]. When names and sizes already agree, the blobs go
// back untouched.
ClassBlobs RobotOutput::inTracksOrder(const std::vector<std::string>& names, ClassBlobs blobs) const
{
  if (names == colourNames_ && blobs.size() == colourNames_.size())
    return blobs;
  ClassBlobs ordered(colourNames_.size());
  for (std::size_t i = 0; i < colourNames_.size(); ++i)
  {
    const auto found = std::find(names.begin(), names.end(), colourNames_[i]);
    const auto place = static_cast<std::size_t>(found - names.begin());
    // The second test covers a names list longer than the blobs: a class named without a list of
    // its own counts as having no blobs.
    if (found != names.end() && place < blobs.size())
      ordered[i] = std::move(blobs[place]);
  }
  return ordered;
}

void RobotOutput::track(const std_msgs::Header& header, const std::vector<FloorBlob>& placed,
                        const FloorSettings& settings)
{
  if (!tracks_ || !robots_pub)
    return;
  const double stamp = header.stamp.toSec();
  // As the pair's track: time that went back begins every track again; a
  // frame that only came out of order is refused and changes nothing.
  if (tracks_->timeWentBack(stamp))
  {
    // Warned before the restart, which sets lastTracked_ to 0 and would lose the earlier time for
    // the message. The frame that showed the jump is then offered to the fresh tracks below.
    if (timeBackWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("Time went back from %.6f s to %.6f s: the robots' tracks begin again", lastTracked_, stamp);
    restartTracks();
  }
  // An empty optional means the frame was refused. lastTracked_, the health counts and the
  // publishers are then left alone.
  const std::optional<std::vector<RobotFrame>> frames = tracks_->frame(stamp, placed);
  if (!frames)
  {
    if (stampWarning_.due(ros::Time::now().toSec()))
      ROS_WARN("A frame stamped %.6f s, not after the one before it, is not given to the robots", stamp);
    return;
  }
  lastTracked_ = stamp;
  countForHealth(stamp, *frames);
  publishTracks(header, *frames, settings);
}

void RobotOutput::countForHealth(double stamp, const std::vector<RobotFrame>& frames)
{
  if (!health_)
    return;
  // frames[i] is the account of robots_[i]; the health counter is told the same place.
  for (std::size_t i = 0; i < frames.size(); ++i)
  {
    const RobotFrame& f = frames[i];
    health_->tracked(i, stamp, f.trackId, f.coasting, f.measured, f.rejected, f.rejectedTotal);
  }
}

void RobotOutput::publishTracks(const std_msgs::Header& header, const std::vector<RobotFrame>& frames,
                                const FloorSettings& settings)
{
  // Every robot gets an account, also one without a track, whereas odometry and tf below are only
  // for robots being tracked.
  std::vector<RobotAccount> accounts;
  accounts.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    accounts.push_back(robotAccount(robots_[i].name, frames[i], colourNames_));
  robots_pub.publish(robotArray(header, accounts, settings.markerHeight));
  std::vector<geometry_msgs::TransformStamped> transforms;
  for (std::size_t i = 0; i < frames.size(); ++i)
  {
    const RobotFrame& frame = frames[i];
    if (!frame.tracking())
      continue;
    const std::string& child = robots_[i].frameName();
    odom_pubs[i].publish(pairOdometry(header, child, asTrackFrame(frame), settings.markerHeight));
    // A robot kept off tf still has its odometry published above; only its transform is held back.
    if (broadcaster_ && offTf_[i].empty() && stamps_[i].due(header.stamp, ros::Time::now()))
      transforms.push_back(floorTransform(header, child, frame.pose, settings.markerHeight));
  }
  // The list can only be filled when broadcaster_ exists, so no test for null is needed here. All
  // robots' transforms of the frame go out in one call.
  if (!transforms.empty())
    broadcaster_->sendTransform(transforms);
}

}  // namespace tandrik
