// The finder's health on /diagnostics (see health_report.h).
#include "health/health_report.h"

#include <cmath>
#include <exception>

#include <diagnostic_msgs/DiagnosticStatus.h>
#include <ros/console.h>

namespace tandrik {

namespace {

// How often the updater is asked whether a period has passed: it publishes
// only when one has.
const ros::WallDuration UPDATER_TICK(0.1);

unsigned char statusLevel(HealthSummary::Level level)
{
  switch (level)
  {
  case HealthSummary::Level::OK:
    return diagnostic_msgs::DiagnosticStatus::OK;
  case HealthSummary::Level::WARN:
    return diagnostic_msgs::DiagnosticStatus::WARN;
  case HealthSummary::Level::ERROR:
    break;
  }
  return diagnostic_msgs::DiagnosticStatus::ERROR;
}

}  // namespace

void HealthReport::start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const HealthLimits& limits,
                         bool tracking)
{
  health = std::make_unique<FrameHealth>(limits, ros::Time::now().toSec());
  if (tracking)
    track = std::make_shared<TrackHealth>();
  floor = std::make_shared<FloorHealth>();
  // The finder's own name, also in a nodelet manager whose process has
  // another.
  updater = std::make_unique<diagnostic_updater::Updater>(node, privateNode, privateNode.getNamespace());
  updater->setHardwareID("none");
  updater->add("frames", this, &HealthReport::produce);
  timer = node.createWallTimer(UPDATER_TICK, [this](const ros::WallTimerEvent&) { publishWhenDue(); });
}

void HealthReport::stop()
{
  timer = ros::WallTimer();
  updater.reset();
  health.reset();
  track.reset();
  floor.reset();
}

void HealthReport::publishWhenDue()
{
  // The updater adds the period to ROS time, which throws when a simulated
  // clock runs beyond what ros::Time holds; in a nodelet that would end the
  // manager's thread. The statuses stop instead, once said.
  try
  {
    updater->update();
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("No more statuses on /diagnostics: %s", e.what());
    timer.stop();
  }
}

void HealthReport::answered(const std_msgs::Header& header, bool redFound, bool greenFound)
{
  if (health)
    health->answered(header.seq, header.stamp.toSec(), ros::Time::now().toSec(), redFound, greenFound);
}

void HealthReport::refused(const std_msgs::Header& header, const std::string& reason)
{
  if (health)
    health->refused(header.seq, reason);
}

void HealthReport::produce(diagnostic_updater::DiagnosticStatusWrapper& status)
{
  const HealthSummary s = health->summarize(ros::Time::now().toSec());
  status.summary(statusLevel(s.level), s.message);
  status.add("frames answered a second", s.answeredRate);
  if (s.dropsKnown)
  {
    status.add("camera frames a second", s.cameraRate);
    status.add("frames dropped", s.dropped);
  }
  else
  {
    status.add("frames dropped", "unknown (the camera does not number its frames)");
  }
  if (s.newestAge >= 0.0)
    status.add("newest answer's age at publication (ms)", s.newestAge * 1000.0);
  if (s.sinceLastAnswer >= 0.0)
    status.add("seconds since the last answer", s.sinceLastAnswer);
  status.add("share of frames with the red marker found", s.redShare);
  status.add("share of frames with the green marker found", s.greenShare);
  status.add("frames refused", s.refusedSoFar);
  if (!s.lastRefusal.empty())
    status.add("last refusal", s.lastRefusal);
  const std::string calibration = floor->calibrationProblem();
  if (!calibration.empty())
  {
    // Frames are answered, but no marker is placed on the floor.
    status.mergeSummary(diagnostic_msgs::DiagnosticStatus::WARN, "camera calibration unusable: " + calibration);
    status.add("camera calibration", calibration);
  }
  if (track)
    produceTrack(status);
}

void HealthReport::produceTrack(diagnostic_updater::DiagnosticStatusWrapper& status)
{
  const TrackSummary t = track->summarize();
  status.add("track id", t.trackId);
  if (t.trackId != 0)
  {
    status.add("track age (s)", t.age);
    status.add("track coasting", t.coasting);
  }
  // NaN where the period had no measurement to tell it by.
  if (std::isnan(t.meanInnovation))
    status.add("track mean innovation (NIS) in the period", "none");
  else
    status.add("track mean innovation (NIS) in the period", t.meanInnovation);
  if (std::isnan(t.rejectedShare))
    status.add("share of measurements rejected in the period", "none");
  else
    status.add("share of measurements rejected in the period", t.rejectedShare);
}

}  // namespace tandrik
