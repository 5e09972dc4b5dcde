// The robots as /diagnostics tells them, one status a robot: its track's
// state as of the latest frame (tracked, coasting or lost), and over the
// period the share of frames in which it was measured and the pairs its
// tracker refused; and how long, by the frames' stamps, since it was last
// measured, which turns its status to WARN past UNSEEN_WARNING. Counted a
// frame at a time by the floor output's thread, summed up once a period by
// the status's; no ROS here.
#ifndef TANDRIK_ROBOT_HEALTH_H
#define TANDRIK_ROBOT_HEALTH_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tandrik {

// How long a robot may go unmeasured, in seconds of the frames' stamps,
// before its status warns: long enough for a robot that only passes behind
// another or under an arm, short enough to catch one that left the arena
// or lost a marker.
inline constexpr double UNSEEN_WARNING = 5.0;

// One robot over one period.
struct RobotSummary
{
  enum class State
  {
    TRACKED,   // measured in its latest frame
    COASTING,  // its track lives on without a measurement
    LOST,      // no track
  };
  State state = State::LOST;
  bool anyFrame = false;       // a frame has been tracked since the start
  std::uint32_t trackId = 0;   // the latest frame's; 0: no track
  int frames = 0;              // frames tracked in the period
  int measured = 0;            // of those, frames in which it was measured
  int rejected = 0;            // pairs its tracker refused in the period
  std::uint32_t rejectedTotal = 0;  // since its track began
  // Seconds of stamps from its last measurement (or, never measured, from
  // the first frame) to the latest frame.
  double unseen = 0.0;
  // Why its frame is kept off tf, as its status's ERROR says; "" when it is not.
  std::string frameProblem;
  bool warn() const { return anyFrame && unseen >= UNSEEN_WARNING; }
};

class RobotHealth
{
public:
  explicit RobotHealth(std::vector<std::string> names);

  const std::vector<std::string>& names() const { return names_; }

  // Robot `robot`'s account of the frame at `stamp`: its track after it,
  // whether it was measured and whether its tracker refused the pair it took.
  void tracked(std::size_t robot, double stamp, std::uint32_t trackId, bool coasting, bool measured,
               bool rejected, std::uint32_t rejectedTotal);
  // Time went back: how long each robot was unseen is counted afresh.
  void restart();
  // Why robot `robot`'s frame is kept off tf ("": it is not), until told again.
  void frameProblem(std::size_t robot, const std::string& problem);

  // Every robot's period since the last summary, in order; the next begins.
  std::vector<RobotSummary> summarize();

private:
  struct Counts
  {
    RobotSummary latest;
    bool seen = false;       // measured, or counted from, at `since`
    double since = 0.0;      // stamp of its last measurement, or of the first frame
  };
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::vector<Counts> counts_;
};

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_HEALTH_H
