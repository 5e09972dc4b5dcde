// The finder's health, counted and summed up (see frame_health.h).
#include "health/frame_health.h"

#include <sstream>

namespace tandrik {

FrameHealth::FrameHealth(const HealthLimits& healthLimits, double start)
    : limits(healthLimits), startOfCounting(start), periodStart(start)
{
}

void FrameHealth::answered(std::uint32_t seq, double stamp, double answeredAt, bool redFound,
                           bool greenFound)
{
  const std::lock_guard<std::mutex> lock(mutex);
  ++answeredCount;
  redCount += redFound ? 1 : 0;
  greenCount += greenFound ? 1 : 0;
  lastAnswerAt = answeredAt;
  // A frame without a stamp has no age.
  newestAge = stamp > 0.0 ? answeredAt - stamp : -1.0;
  arrived(seq);
}

void FrameHealth::refused(std::uint32_t seq, const std::string& reason)
{
  const std::lock_guard<std::mutex> lock(mutex);
  ++refusedCount;
  ++refusedTotal;
  lastRefusal = reason;
  arrived(seq);
}

void FrameHealth::arrived(std::uint32_t seq)
{
  // A camera that numbers its frames tells the ones that never came: the
  // numbers skipped. One that leaves them at 0, or starts again, does not.
  if (seqSeen && seq > lastSeq)
  {
    seqCounts = true;
    droppedCount += static_cast<int>(seq - lastSeq - 1);
  }
  else if (seqSeen)
  {
    seqCounts = false;
  }
  seqSeen = true;
  lastSeq = seq;
}

HealthSummary FrameHealth::summarize(double now)
{
  const std::lock_guard<std::mutex> lock(mutex);
  HealthSummary s;
  s.seconds = now - periodStart;
  s.answered = answeredCount;
  s.answeredRate = s.seconds > 0.0 ? answeredCount / s.seconds : 0.0;
  s.dropsKnown = seqCounts;
  s.dropped = seqCounts ? droppedCount : 0;
  // Refused frames came from the camera too.
  s.cameraRate = s.seconds > 0.0 ? (answeredCount + refusedCount + s.dropped) / s.seconds : 0.0;
  s.newestAge = newestAge;
  s.sinceLastAnswer = lastAnswerAt < 0.0 ? -1.0 : now - lastAnswerAt;
  s.redShare = answeredCount > 0 ? static_cast<double>(redCount) / answeredCount : 0.0;
  s.greenShare = answeredCount > 0 ? static_cast<double>(greenCount) / answeredCount : 0.0;

  s.refused = refusedCount;
  s.refusedSoFar = refusedTotal;
  s.lastRefusal = lastRefusal;
  judge(s, now);

  periodStart = now;
  answeredCount = redCount = greenCount = droppedCount = refusedCount = 0;
  return s;
}

void FrameHealth::judge(HealthSummary& s, double now) const
{
  std::ostringstream message;
  // Counted from the start while no frame has come.
  const double silentFor = lastAnswerAt < 0.0 ? now - startOfCounting : now - lastAnswerAt;
  // Frames that come but cannot be converted are the camera's settings at
  // fault, not a stall nor a loss: the message names them.
  if (silentFor > limits.stallSeconds)
  {
    s.level = HealthSummary::Level::ERROR;
    message << (lastAnswerAt < 0.0 ? "no frame answered yet" : "no frame answered") << " for "
            << static_cast<int>(silentFor) << " s: ";
    if (s.refused > 0)
      message << "every frame refused: " << s.lastRefusal;
    else
      message << "camera or finder stalled";
  }
  else if (s.refused > 0)
  {
    s.level = HealthSummary::Level::WARN;
    message << "frames refused: " << s.refused << " of " << (s.answered + s.refused) << ": " << s.lastRefusal;
  }
  else if (s.dropsKnown && s.answeredRate < s.cameraRate * (1.0 - limits.rateTolerance))
  {
    s.level = HealthSummary::Level::WARN;
    message << "frames lost: " << s.dropped << " of " << (s.answered + s.dropped) << " never answered";
  }
  else
  {
    message << "answering frames";
  }
  s.message = message.str();
}

}  // namespace tandrik
