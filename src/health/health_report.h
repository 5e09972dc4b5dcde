// The finder's health on /diagnostics, where a robot's monitors and
// aggregators look: one status a period, from diagnostic_updater.
#ifndef TANDRIK_HEALTH_REPORT_H
#define TANDRIK_HEALTH_REPORT_H

#include <memory>
#include <string>

#include <diagnostic_updater/diagnostic_updater.h>
#include <ros/node_handle.h>
#include <ros/wall_timer.h>
#include <std_msgs/Header.h>

#include "health/floor_health.h"
#include "health/frame_health.h"
#include "health/track_health.h"

namespace tandrik {

class HealthReport
{
public:
  // Publishes the status "<finder's name>: frames" on /diagnostics through
  // `node`, every ~diagnostic_period seconds of `privateNode` (read by
  // diagnostic_updater, 1 s by default), with the limits given; with
  // `tracking`, the pair's track as well, which trackHealth() counts.
  void start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const HealthLimits& limits,
             bool tracking = false);
  void stop();

  // The counters of the pair's track, for the floor output to fill; null
  // unless started with tracking.
  std::shared_ptr<TrackHealth> trackHealth() const { return track; }
  // What keeps the floor from being placed, for the floor output to fill:
  // a WARN while it says anything. Null before start.
  std::shared_ptr<FloorHealth> floorHealth() const { return floor; }

  // Counts one answered frame. Does nothing before start.
  void answered(const std_msgs::Header& header, bool redFound, bool greenFound);
  // Counts one refused frame, with the one-line reason. Does nothing before
  // start.
  void refused(const std_msgs::Header& header, const std::string& reason);

private:
  void publishWhenDue();
  void produce(diagnostic_updater::DiagnosticStatusWrapper& status);
  void produceTrack(diagnostic_updater::DiagnosticStatusWrapper& status);

  std::unique_ptr<FrameHealth> health;
  // Shared with the floor output's thread, which may outlive this report's
  // stop by a frame.
  std::shared_ptr<TrackHealth> track;
  std::shared_ptr<FloorHealth> floor;
  std::unique_ptr<diagnostic_updater::Updater> updater;
  ros::WallTimer timer;
};

}  // namespace tandrik

#endif  // TANDRIK_HEALTH_REPORT_H
