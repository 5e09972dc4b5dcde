// The robots on /diagnostics, counted and summed up (see robot_health.h).
#include "health/robot_health.h"

#include <algorithm>
#include <utility>

namespace tandrik {

// The counts are sized from names_, not from the parameter, which the move has emptied; this
// relies on names_ being declared before counts_.
RobotHealth::RobotHealth(std::vector<std::string> names) : names_(std::move(names)), counts_(names_.size())
{
}

void RobotHealth::tracked(std::size_t robot, double stamp, std::uint32_t trackId, bool coasting, bool measured,
                          bool rejected, std::uint32_t rejectedTotal)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  Counts& counts = counts_.at(robot);
  RobotSummary& latest = counts.latest;
  // The first frame after a start or restart opens the count even unmeasured: first seen at 10.0
  // and never measured, a robot has unseen 5.0 at 15.0 and warns.
  if (!counts.seen || measured)
  {
    counts.seen = true;
    counts.since = stamp;
  }
  latest.anyFrame = true;
  latest.trackId = trackId;
  latest.state = trackId == 0 ? RobotSummary::State::LOST
                              : (coasting ? RobotSummary::State::COASTING : RobotSummary::State::TRACKED);
  ++latest.frames;
  latest.measured += measured ? 1 : 0;
  latest.rejected += rejected ? 1 : 0;
  latest.rejectedTotal = rejectedTotal;
  // A stamp older than the last measurement gives 0, not a negative time.
  latest.unseen = std::max(0.0, stamp - counts.since);
}

void RobotHealth::restart()
{
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Counts& counts : counts_)
  {
    // The next frame, measured or not, then sets `since` anew; the period's counts stay.
    counts.seen = false;
    counts.latest.unseen = 0.0;
  }
}

void RobotHealth::frameProblem(std::size_t robot, const std::string& problem)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  counts_.at(robot).latest.frameProblem = problem;
}

std::vector<RobotSummary> RobotHealth::summarize()
{
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RobotSummary> summaries;
  summaries.reserve(counts_.size());
  for (Counts& counts : counts_)
  {
    summaries.push_back(counts.latest);
    // Only the period's counts are cleared: without new frames, the next summary repeats the last
    // state and unseen time with frames at 0.
    counts.latest.frames = counts.latest.measured = counts.latest.rejected = 0;
  }
  return summaries;
}

}  // namespace tandrik
