// The pair's messages: its pose as measured on "pair_pose", with its
// covariance on "pair_pose_cov" and, when asked for, on tf; with ~track, the
// pair followed through time, its filtered pose and velocity on "pair_odom"
// (and tf), the track's account on "pair_track". The floor output
// (floor_output.h) starts, stops and feeds it under its own lock.
#ifndef TANDRIK_PAIR_OUTPUT_H
#define TANDRIK_PAIR_OUTPUT_H

#include <memory>
#include <optional>

#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/time.h>
#include <std_msgs/Header.h>

#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"
#include "health/track_health.h"
#include "node/floor_messages.h"
#include "node/warning_throttle.h"
#include "settings/floor_settings.h"
#include "tandrik/FloorMarkerPair.h"

namespace tandrik {

class PairOutput
{
public:
  PairOutput();

  // Where the track is counted (none when null). Before start.
  void setUp(std::shared_ptr<TrackHealth> trackHealth);
  // Advertises the pair's topics on `node` for `settings`, and broadcasts
  // on tf when they ask for it. The tracker is made when the output first
  // starts with tracking, and kept over a restart, so that track ids go on;
  // each start begins a new track.
  void start(ros::NodeHandle& node, const FloorSettings& settings);
  void stop();

  // A new track, its id the next, when tracking: for a new way of placing
  // the pair (a new homography).
  void beginTrackIfTracking();
  // Whether anyone takes the measured pair's covariance: the tracker or a
  // listener of "pair_pose_cov".
  bool wantsCovariance() const;

  // The pair's measured pose: "pair_pose", "pair_pose_cov" and, unless the
  // tracker's pose goes there instead, tf.
  void publishMeasured(const tandrik::FloorMarkerPair& pair, const std::optional<PairMeasurement>& measurement,
                       const FloorSettings& settings);
  // One frame through the tracker, when tracking: "pair_track", and while a
  // track lives "pair_odom" and tf.
  void track(const std_msgs::Header& header, const std::optional<PairMeasurement>& measurement,
             const FloorSettings& settings);

private:
  void beginTrack();

  ros::Publisher pose_pub;
  ros::Publisher pose_cov_pub;
  ros::Publisher odom_pub;   // with tracking only
  ros::Publisher track_pub;  // with tracking only
  std::optional<PairTracker> tracker_;
  ros::Time lastTracked_;  // the stamp of the last frame tracked
  std::shared_ptr<TrackHealth> trackHealth_;
  PairTransforms pairTransforms_;
  WarningThrottle stampWarning_, timeBackWarning_;
};

}  // namespace tandrik

#endif  // TANDRIK_PAIR_OUTPUT_H
