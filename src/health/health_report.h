// The finder's health on /diagnostics, where a robot's monitors and
// aggregators look: one status a period, as diagnostic_updater's Updater
// lays it out, on a schedule of the finder's own.
#ifndef TANDRIK_HEALTH_REPORT_H
#define TANDRIK_HEALTH_REPORT_H

#include <memory>
#include <string>
#include <vector>

#include <diagnostic_updater/DiagnosticStatusWrapper.h>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/wall_timer.h>
#include <std_msgs/Header.h>

#include "health/floor_health.h"
#include "health/frame_health.h"
#include "health/robot_health.h"
#include "health/status_schedule.h"
#include "health/track_health.h"

namespace tandrik {

class HealthReport
{
public:
  // Publishes the status "<finder's name>: frames" on /diagnostics through
  // `node`, every `limits.period` seconds of ROS time (the finder's
  // ~diagnostic_period, checked when it was read), with the limits given;
  // with `tracking`, the pair's track as well, which trackHealth() counts;
  // beside it a status "<finder's name>: robot NAME" for each of `robots`,
  // which robotHealth() counts. `privateNode` names the finder.
  void start(ros::NodeHandle& node, const ros::NodeHandle& privateNode, const HealthLimits& limits,
             bool tracking = false, const std::vector<std::string>& robots = {});
  void stop();

  // The counters of the pair's track, for the floor output to fill; null
  // unless started with tracking.
  std::shared_ptr<TrackHealth> trackHealth() const { return track; }
  // The robots' counters, for the floor output to fill; null without robots.
  std::shared_ptr<RobotHealth> robotHealth() const { return robots; }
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
  void publish(const diagnostic_updater::DiagnosticStatusWrapper& status) const;
  void publish(const std::vector<diagnostic_updater::DiagnosticStatusWrapper>& statuses) const;
  // One status a robot, in the configured order.
  void produceRobots(std::vector<diagnostic_updater::DiagnosticStatusWrapper>& statuses);
  void produce(diagnostic_updater::DiagnosticStatusWrapper& status, double now);
  void produceTrack(diagnostic_updater::DiagnosticStatusWrapper& status);

  std::unique_ptr<FrameHealth> health;
  // Shared with the floor output's thread, which may outlive this report's
  // stop by a frame.
  std::shared_ptr<TrackHealth> track;
  std::shared_ptr<FloorHealth> floor;
  std::shared_ptr<RobotHealth> robots;
  std::unique_ptr<StatusSchedule> schedule;
  std::string statusName;
  ros::Publisher diagnostics_pub;
  ros::WallTimer timer;
};

}  // namespace tandrik

#endif  // TANDRIK_HEALTH_REPORT_H
