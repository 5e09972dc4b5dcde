// The finder's health on /diagnostics (see health_report.h).
#include "health/health_report.h"

#include <cmath>
#include <cstdio>

#include <diagnostic_msgs/DiagnosticArray.h>
#include <diagnostic_msgs/DiagnosticStatus.h>

namespace tandrik {

namespace {

// How often the schedule is asked whether a status is due.
const ros::WallDuration SCHEDULE_TICK(0.1);

// ERROR leaves the switch instead of returning, so the last return also serves a value outside the
// enumeration: an unknown level is reported as ERROR, never as OK.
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

// Builds the counters and the schedule before the timer, whose callback uses them without a null
// check. `track` and `robots` are made only when asked for; elsewhere their being null is what
// turns their part of the status off.
void HealthReport::start(ros::NodeHandle& node, const ros::NodeHandle& privateNode, const HealthLimits& limits,
                         bool tracking, const std::vector<std::string>& robotNames)
{
  // One reading of the clock starts both the counters and the schedule, so the first period is
  // measured from the same moment by both.
  const double now = ros::Time::now().toSec();
  health = std::make_unique<FrameHealth>(limits, now);
  if (tracking)
    track = std::make_shared<TrackHealth>();
  floor = std::make_shared<FloorHealth>();
  if (!robotNames.empty())
    robots = std::make_shared<RobotHealth>(robotNames);
  // diagnostic_updater's Updater would read ~diagnostic_period again at
  // every status, unchecked, and add it to ROS time, which throws for a
  // period beyond 32 bits and never catches up with a clock that went back;
  // the schedule is the finder's own instead, with the period as read.
  schedule = std::make_unique<StatusSchedule>(limits.period, now);
  // Named as the Updater names it: after the finder's own name, also in a
  // nodelet manager whose process has another.
  statusName = privateNode.getNamespace().substr(1) + ": frames";
  diagnostics_pub = node.advertise<diagnostic_msgs::DiagnosticArray>("/diagnostics", 1);
  // The Updater's first word, as it says it when its task is added.
  diagnostic_updater::DiagnosticStatusWrapper starting;
  // The private namespace loses its leading slash: "/cam/finder" gives "cam/finder: frames".
  starting.name = statusName;
  starting.summary(diagnostic_msgs::DiagnosticStatus::OK, "Node starting up");
  publish(starting);
  timer = node.createWallTimer(SCHEDULE_TICK, [this](const ros::WallTimerEvent&) { publishWhenDue(); });
}

// The timer goes first, because its callback dereferences the schedule, the health and the floor.
// Resetting the shared pointers gives up only this object's share; another holder keeps its object
// alive.
void HealthReport::stop()
{
  timer = ros::WallTimer();
  diagnostics_pub = ros::Publisher();
  schedule.reset();
  health.reset();
  track.reset();
  floor.reset();
  robots.reset();
}

// Called by a wall timer, so it goes on being asked while ROS time stands still or jumps back;
// whether a status is due is judged on ROS time.
void HealthReport::publishWhenDue()
{
  const double now = ros::Time::now().toSec();
  switch (schedule->at(now))
  {
  case StatusSchedule::Tick::NOT_YET:
    return;
  case StatusSchedule::Tick::RESTARTED:
    // Times kept from before the jump would give periods and silences that make no sense on the
    // new clock. Nothing is published on this tick.
    health->restart(now);
    if (robots)
      robots->restart();
    return;
  case StatusSchedule::Tick::DUE:
    break;
  }
  diagnostic_updater::DiagnosticStatusWrapper status;
  status.name = statusName;
  status.hardware_id = "none";
  // Takes the same `now` that the schedule judged, so the period summed up ends at the moment it
  // fell due.
  produce(status, now);
  std::vector<diagnostic_updater::DiagnosticStatusWrapper> statuses{status};
  if (robots)
    produceRobots(statuses);
  publish(statuses);
}

void HealthReport::publish(const diagnostic_updater::DiagnosticStatusWrapper& status) const
{
  publish(std::vector<diagnostic_updater::DiagnosticStatusWrapper>{status});
}

void HealthReport::publish(const std::vector<diagnostic_updater::DiagnosticStatusWrapper>& statuses) const
{
  diagnostic_msgs::DiagnosticArray message;
  message.header.stamp = ros::Time::now();
  // Copies only the message part of each wrapper, which derives from DiagnosticStatus.
  message.status.assign(statuses.begin(), statuses.end());
  diagnostics_pub.publish(message);
}

// The clock is read here, so the age reported runs from the header's stamp to this call. Without
// counters, before start() or after stop(), the call does nothing.
void HealthReport::answered(const std_msgs::Header& header, bool redFound, bool greenFound)
{
  if (health)
    health->answered(header.seq, header.stamp.toSec(), ros::Time::now().toSec(), redFound, greenFound);
}

// A refusal leaves the time of the last answer alone: when every frame is refused, the status
// still turns to ERROR once the stall limit has passed.
void HealthReport::refused(const std_msgs::Header& header, const std::string& reason)
{
  if (health)
    health->refused(header.seq, reason);
}

// Summing up also begins the next period, so this must run once for each status; a second call
// would report a nearly empty period.
void HealthReport::produce(diagnostic_updater::DiagnosticStatusWrapper& status, double now)
{
  const HealthSummary s = health->summarize(now);
  status.summary(statusLevel(s.level), s.message);
  status.add("frames answered a second", s.answeredRate);
  if (s.dropsKnown)
  {
    // With 24 frames answered and 6 dropped in one second this is 30; at a tolerance of 0.1 the
    // level is WARN, as 24 is below 27.
    status.add("camera frames a second", s.cameraRate);
    status.add("frames dropped", s.dropped);
  }
  else
  {
    status.add("frames dropped", "unknown (the camera does not number its frames)");
  }
  // Negative when the newest answered frame had no stamp, or one ahead of the clock; the key is
  // then left out.
  if (s.newestAge >= 0.0)
    status.add("newest answer's age at publication (ms)", s.newestAge * 1000.0);
  if (s.sinceLastAnswer >= 0.0)
    status.add("seconds since the last answer", s.sinceLastAnswer);
  status.add("share of frames with the red marker found", s.redShare);
  status.add("share of frames with the green marker found", s.greenShare);
  // Counted since the start, unlike the rates and shares above, which cover one period.
  status.add("frames refused", s.refusedSoFar);
  if (!s.lastRefusal.empty())
    status.add("last refusal", s.lastRefusal);
  const std::string calibration = floor->calibrationProblem();
  // Merging keeps the higher level, so a stall stays ERROR, and joins the two messages when both
  // are above OK; over an OK status this one replaces the message.
  if (!calibration.empty())
  {
    // Frames are answered, but no marker is placed on the floor.
    status.mergeSummary(diagnostic_msgs::DiagnosticStatus::WARN, "camera calibration unusable: " + calibration);
    status.add("camera calibration", calibration);
  }
  if (track)
    produceTrack(status);
}

namespace {

// Seconds to a tenth, as a person reads a status.
std::string secondsText(double seconds)
{
  // snprintf cuts a longer number to fit and still ends the string.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

const char* stateText(RobotSummary::State state)
{
  switch (state)
  {
  case RobotSummary::State::TRACKED:
    return "tracked";
  case RobotSummary::State::COASTING:
    return "coasting";
  case RobotSummary::State::LOST:
    break;
  }
  return "lost";
}

}  // namespace

// Appends one status for each robot; summaries and names are matched by index, so both must keep
// the same order.
void HealthReport::produceRobots(std::vector<diagnostic_updater::DiagnosticStatusWrapper>& statuses)
{
  const std::vector<RobotSummary> summaries = robots->summarize();
  // The frames' status is named "<finder>: frames".
  const std::string finder = statusName.substr(0, statusName.rfind(": "));
  for (std::size_t i = 0; i < summaries.size(); ++i)
  {
    const RobotSummary& r = summaries[i];
    diagnostic_updater::DiagnosticStatusWrapper status;
    // "finder: frames" cut at its last ": " leaves "finder", so robot alpha reports as "finder:
    // robot alpha".
    status.name = finder + ": robot " + robots->names()[i];
    status.hardware_id = "none";
    // Without a frame there is nothing to judge a robot by, so it is OK rather than lost and gets
    // no further keys.
    if (!r.anyFrame)
    {
      status.summary(diagnostic_msgs::DiagnosticStatus::OK, "no frame placed yet");
      statuses.push_back(status);
      continue;
    }
    // A problem with the frames outranks the robot's own state, which still appears under the keys
    // below.
    if (!r.frameProblem.empty())
      status.summary(diagnostic_msgs::DiagnosticStatus::ERROR, r.frameProblem);
    else if (r.warn())
      status.summary(diagnostic_msgs::DiagnosticStatus::WARN,
                     std::string(stateText(r.state)) + ", not seen for " + secondsText(r.unseen) + " s");
    else
      status.summary(diagnostic_msgs::DiagnosticStatus::OK, stateText(r.state));
    status.add("state", stateText(r.state));
    status.add("track id", r.trackId);
    status.add("seconds since last seen", r.unseen);
    // Avoids dividing by zero, and "none" keeps a period without frames apart from a share of 0,
    // where frames came but none measured the robot.
    if (r.frames > 0)
      status.add("share of frames measured in the period", static_cast<double>(r.measured) / r.frames);
    else
      status.add("share of frames measured in the period", "none");
    status.add("pairs rejected in the period", r.rejected);
    status.add("pairs rejected by its track", r.rejectedTotal);
    statuses.push_back(status);
  }
}

// Adds keys only; the level and message stay as produce() set them.
void HealthReport::produceTrack(diagnostic_updater::DiagnosticStatusWrapper& status)
{
  const TrackSummary t = track->summarize();
  status.add("track id", t.trackId);
  // Id 0 means no track, so there is no age or coasting to tell.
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
