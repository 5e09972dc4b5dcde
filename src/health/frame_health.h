// The finder's health as a robot's monitors want it: how fast frames are
// answered against how fast the camera sends them, how old an answer is
// when it goes out, how often each marker is found, whether frames stop
// coming, and which frames were refused and why. Counted a frame at a time,
// summed up once a period; no ROS here, so that the rules can be tested with
// times of the test's choosing.
#ifndef TANDRIK_FRAME_HEALTH_H
#define TANDRIK_FRAME_HEALTH_H

#include <cstdint>
#include <mutex>
#include <string>

#include "health/health_limits.h"

namespace tandrik {

// One period's health.
struct HealthSummary
{
  enum class Level { OK, WARN, ERROR };
  Level level = Level::OK;
  std::string message;
  double seconds = 0.0;        // length of the period
  std::int64_t answered = 0;   // frames answered in it
  double answeredRate = 0.0;   // frames answered a second
  bool dropsKnown = false;     // whether the frames' sequence numbers tell losses
  std::int64_t dropped = 0;    // frames the camera sent that never came, where known
  double cameraRate = 0.0;     // frames the camera sent a second, where known
  double newestAge = -1.0;     // seconds from the newest answered frame's stamp to its answer
  double sinceLastAnswer = -1.0;  // seconds; -1 before the first
  double redShare = 0.0;       // share of the answered frames with each marker found
  double greenShare = 0.0;
  std::int64_t refused = 0;        // frames refused in it (ones that cannot be converted)
  std::int64_t refusedSoFar = 0;   // frames refused since counting began
  std::string lastRefusal;     // why the latest refused frame was refused; empty before one
};

class FrameHealth
{
public:
  // More numbers skipped at once than this are the camera numbering its
  // frames anew, not frames lost: a minute and a half of a camera at 1000
  // frames a second, an hour of one at 30. A gap that long has long been a
  // stall on /diagnostics already.
  static constexpr std::uint32_t MOST_FRAMES_LOST_AT_ONCE = 100000;

  // `start`: when counting began, in seconds on the clock of the calls.
  FrameHealth(const HealthLimits& healthLimits, double start);

  // A frame answered at `answeredAt`: its header's sequence number and
  // stamp, and which markers it found. Cheap: a few counters under a lock.
  void answered(std::uint32_t seq, double stamp, double answeredAt, bool redFound, bool greenFound);

  // A frame refused (it could not be converted): its header's sequence
  // number and the one-line reason. Neither answered nor lost: the camera
  // sent it, and it came.
  void refused(std::uint32_t seq, const std::string& reason);

  // The health of the period since the last summary (or the start), at
  // `now`; the next period begins.
  HealthSummary summarize(double now);

  // Counting starts afresh at `now`, as at the start, for a clock that went
  // back (a recording played again with its clock, a simulation reset): the
  // times counted so far are of another run of the clock. The refusals so
  // far, and the camera's numbering, are kept.
  void restart(double now);

private:
  // Follows the camera's numbering of its frames with the frame `seq`.
  void arrived(std::uint32_t seq);
  // The period's level and message, into `s`.
  void judge(HealthSummary& s, double now) const;
  void startPeriod(double now);

  const HealthLimits limits;
  std::mutex mutex;
  double startOfCounting;
  double periodStart;
  double lastAnswerAt = -1.0;
  double newestAge = -1.0;
  std::int64_t answeredCount = 0;
  std::int64_t redCount = 0;
  std::int64_t greenCount = 0;
  std::int64_t droppedCount = 0;
  std::int64_t refusedCount = 0;
  std::int64_t refusedTotal = 0;
  std::string lastRefusal;
  bool seqSeen = false;
  bool seqCounts = false;  // sequence numbers that count up, so tell losses
  std::uint32_t lastSeq = 0;
};

}  // namespace tandrik

#endif  // TANDRIK_FRAME_HEALTH_H
