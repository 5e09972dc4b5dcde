// The pair's tracker as /diagnostics tells it: the track's identity, age and
// whether it coasts, as of the latest frame, and over the period the mean
// normalised innovation of the measurements used and the share of
// measurements refused. Counted a frame at a time by the floor output's
// thread, summed up once a period by the status's; no ROS here.
#ifndef TANDRIK_TRACK_HEALTH_H
#define TANDRIK_TRACK_HEALTH_H

#include <cstdint>
#include <limits>
#include <mutex>

namespace tandrik {

// One period of the tracker.
struct TrackSummary
{
  bool anyFrame = false;       // a frame has been tracked since the start
  std::uint32_t trackId = 0;   // the latest frame's; 0: no track
  double age = 0.0;            // seconds, by stamps
  bool coasting = false;
  int measurements = 0;        // measurements offered in the period
  // Mean NIS of the period's measurements that had one; NaN when none had.
  double meanInnovation = std::numeric_limits<double>::quiet_NaN();
  // Share of the period's measurements refused; NaN when there were none.
  double rejectedShare = std::numeric_limits<double>::quiet_NaN();
};

class TrackHealth
{
public:
  // One tracked frame: the track's state after it, whether it had a
  // measurement, its NIS (NaN when none) and whether it was refused.
  void tracked(std::uint32_t trackId, double age, bool coasting, bool measured, double innovation,
               bool rejected);

  // The period since the last summary; the next one begins.
  TrackSummary summarize();

private:
  std::mutex mutex_;
  TrackSummary latest_;
  int measurements_ = 0;
  int rejected_ = 0;
  int innovations_ = 0;
  double innovationSum_ = 0.0;
};

}  // namespace tandrik

#endif  // TANDRIK_TRACK_HEALTH_H
