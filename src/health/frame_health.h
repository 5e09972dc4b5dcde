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
  int answered = 0;            // frames answered in it
  double answeredRate = 0.0;   // frames answered a second
  bool dropsKnown = false;     // whether the frames' sequence numbers tell losses
  int dropped = 0;             // frames the camera sent that never came, where known
  double cameraRate = 0.0;     // frames the camera sent a second, where known
  double newestAge = -1.0;     // seconds from the newest answered frame's stamp to its answer
  double sinceLastAnswer = -1.0;  // seconds; -1 before the first
  double redShare = 0.0;       // share of the answered frames with each marker found
  double greenShare = 0.0;
  int refused = 0;             // frames refused in it (ones that cannot be converted)
  int refusedSoFar = 0;        // frames refused since counting began
  std::string lastRefusal;     // why the latest refused frame was refused; empty before one
};

class FrameHealth
{
public:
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

private:
  // Follows the camera's numbering of its frames with the frame `seq`.
  void arrived(std::uint32_t seq);
  // The period's level and message, into `s`.
  void judge(HealthSummary& s, double now) const;

  const HealthLimits limits;
  const double startOfCounting;
  std::mutex mutex;
  double periodStart;
  double lastAnswerAt = -1.0;
  double newestAge = -1.0;
  int answeredCount = 0;
  int redCount = 0;
  int greenCount = 0;
  int droppedCount = 0;
  int refusedCount = 0;
  int refusedTotal = 0;
  std::string lastRefusal;
  bool seqSeen = false;
  bool seqCounts = false;  // sequence numbers that count up, so tell losses
  std::uint32_t lastSeq = 0;
};

}  // namespace tandrik

#endif  // TANDRIK_FRAME_HEALTH_H
