// The pair's messages (see pair_output.h).
#include "node/pair_output.h"

#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/PoseWithCovarianceStamped.h>
#include <nav_msgs/Odometry.h>
#include <ros/console.h>

#include "tandrik/PairTrack.h"

namespace tandrik {

namespace {

// One warning of a kind every so many seconds: a stream of frames stamped
// alike would otherwise say so thirty times a second.
constexpr double WARNING_PERIOD = 5.0;

}  // namespace

PairOutput::PairOutput() : stampWarning_(WARNING_PERIOD), timeBackWarning_(WARNING_PERIOD)
{
}

void PairOutput::setUp(std::shared_ptr<TrackHealth> trackHealth)
{
  trackHealth_ = std::move(trackHealth);
}

void PairOutput::start(ros::NodeHandle& node, const FloorSettings& settings)
{
  pose_pub = node.advertise<geometry_msgs::PoseStamped>("pair_pose", 1000);
  pose_cov_pub = node.advertise<geometry_msgs::PoseWithCovarianceStamped>("pair_pose_cov", 1000);
  if (settings.track)
  {
    odom_pub = node.advertise<nav_msgs::Odometry>("pair_odom", 1000);
    track_pub = node.advertise<tandrik::PairTrack>("pair_track", 1000);
    if (!tracker_)
      tracker_.emplace(settings.tracker);
    beginTrack();
  }
  else
  {
    tracker_.reset();
  }
  if (!settings.pairFrame.empty() && settings.pairTf)
    pairTransforms_.start();
}

void PairOutput::stop()
{
  pairTransforms_.stop();
  track_pub = ros::Publisher();
  odom_pub = ros::Publisher();
  pose_cov_pub = ros::Publisher();
  pose_pub = ros::Publisher();
}

void PairOutput::beginTrackIfTracking()
{
  if (tracker_)
    beginTrack();
}

void PairOutput::beginTrack()
{
  tracker_->restart();
  lastTracked_ = ros::Time();
}

bool PairOutput::wantsCovariance() const
{
  return tracker_ || pose_cov_pub.getNumSubscribers() > 0;
}

void PairOutput::publishMeasured(const tandrik::FloorMarkerPair& pair,
                                 const std::optional<PairMeasurement>& measurement, const FloorSettings& settings)
{
  const PairPose measured{pair.pose.x, pair.pose.y, pair.pose.theta};
  geometry_msgs::PoseStamped pose;
  pose.header = pair.header;
  pose.pose = planarPose(measured, settings.markerHeight);
  pose_pub.publish(pose);
  if (measurement)
    pose_cov_pub.publish(withCovariance(pose, measurement->covariance));
  // While the pair is tracked, tf carries the tracker's pose instead.
  if (!tracker_)
    pairTransforms_.send(pair.header, settings.pairFrame, measured, settings.markerHeight);
}

void PairOutput::track(const std_msgs::Header& header, const std::optional<PairMeasurement>& measurement,
                       const FloorSettings& settings)
{
  if (!tracker_)
    return;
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
  odom_pub.publish(pairOdometry(header, settings.pairFrame, *tracked, settings.markerHeight));
  pairTransforms_.send(header, settings.pairFrame, tracked->pose, settings.markerHeight);
}

}  // namespace tandrik
