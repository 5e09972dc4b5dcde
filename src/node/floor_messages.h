// The floor's places as messages: each marker's, the pair's pose on the
// floor's plane with its covariance, the pair's track, and the pair's
// transform on tf, sent only at a stamp after the last one sent, as tf2's
// listeners take them.
#ifndef TANDRIK_FLOOR_MESSAGES_H
#define TANDRIK_FLOOR_MESSAGES_H

#include <memory>
#include <string>

#include <geometry_msgs/Pose.h>
#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/PoseWithCovarianceStamped.h>
#include <geometry_msgs/TransformStamped.h>
#include <nav_msgs/Odometry.h>
#include <ros/time.h>
#include <std_msgs/Header.h>
#include <tf2_ros/transform_broadcaster.h>

#include "floor/floor_geometry.h"
#include "floor/pair_tracker.h"
#include "tandrik/FloorMarker.h"
#include "tandrik/PairTrack.h"

namespace tandrik {

// One marker's message: its point when placed, else why not.
tandrik::FloorMarker floorMarker(const FloorPlace& place);

// A pose on the floor's plane at `height`: yaw alone, as tf2's setRPY turns it.
geometry_msgs::Pose planarPose(const PairPose& pose, double height);

// The transform from `header`'s frame to `child` that puts `child` at
// `pose`, at `height` above the floor.
geometry_msgs::TransformStamped floorTransform(const std_msgs::Header& header, const std::string& child,
                                               const PairPose& pose, double height);

// `pose` with `covariance` over (x, y, yaw), as the 6x6 that
// planarCovariance6 makes of it.
geometry_msgs::PoseWithCovarianceStamped withCovariance(const geometry_msgs::PoseStamped& pose,
                                                        const cv::Matx33d& covariance);

// The track's account of one frame.
tandrik::PairTrack trackAccount(const std_msgs::Header& header, const TrackFrame& tracked);

// The tracked pair at `height` as odometry of `child` in `header`'s frame:
// the twist in the pair's own frame (child_frame_id), as REP 105 and
// robot_localization read it.
nav_msgs::Odometry pairOdometry(const std_msgs::Header& header, const std::string& child, const TrackFrame& tracked,
                                double height);

// The stamps a transform may go out at. A tf2 listener keeps one transform
// a stamp and warns of another at the same stamp (TF_REPEATED_DATA), so
// each must come after the last one sent. A clock that went back since
// (a recording played again with --clock) starts afresh, as tf2's listeners
// clear their buffers when theirs does.
class BroadcastStamps
{
public:
  // Whether a transform at `stamp` goes out, the clock reading `now`; if so,
  // counts it as sent.
  bool due(const ros::Time& stamp, const ros::Time& now);

private:
  bool sent_ = false;
  ros::Time lastStamp_;
  ros::Time clockAtLast_;
};

// The pair's transform on tf, from the floor frame to the pair's.
class PairTransforms
{
public:
  // Broadcasting from now on (a broadcaster needs ros::init first), or no more.
  void start();
  void stop();

  // The pair at `pose` (at `height`) in `header`'s frame, as `child`, at
  // `header`'s stamp, unless a transform at that stamp or a later one went
  // out already; nothing while stopped.
  void send(const std_msgs::Header& header, const std::string& child, const PairPose& pose, double height);

private:
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  BroadcastStamps stamps_;  // kept over a restart: the listeners keep theirs
};

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_MESSAGES_H
