// The finder's health, counted and summed up (see frame_health.h).
#include "health/frame_health.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace tandrik {

namespace {

double share(std::int64_t part, std::int64_t whole)
{
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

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
  // numbers skipped. One that leaves them at one number (0) does not.
  // Numbers that go back (a camera started again, or past 2^32) or leap
  // further than frames are lost start the count again from this frame,
  // neither losses nor a camera that stopped numbering.
  if (seqSeen && seq == lastSeq)
  {
    seqCounts = false;
  }
  else if (seqSeen && seq > lastSeq && seq - lastSeq - 1 <= MOST_FRAMES_LOST_AT_ONCE)
  {
    seqCounts = true;
    droppedCount += seq - lastSeq - 1;
  }
  seqSeen = true;
  lastSeq = seq;
}

HealthSummary FrameHealth::summarize(double now)
{
  const std::lock_guard<std::mutex> lock(mutex);
  // A frame answered on another thread may have read the clock after `now`
  // was read, or before it went back: its answer is taken as of now.
  lastAnswerAt = std::min(lastAnswerAt, now);
  HealthSummary s;
  s.seconds = now - periodStart;
  s.answered = answeredCount;
  s.answeredRate = s.seconds > 0.0 ? static_cast<double>(answeredCount) / s.seconds : 0.0;
  s.dropsKnown = seqCounts;
  s.dropped = seqCounts ? droppedCount : 0;
  // Refused frames came from the camera too.
  const std::int64_t sent = answeredCount + refusedCount + s.dropped;
  s.cameraRate = s.seconds > 0.0 ? static_cast<double>(sent) / s.seconds : 0.0;
  s.newestAge = newestAge;
  s.sinceLastAnswer = lastAnswerAt < 0.0 ? -1.0 : now - lastAnswerAt;
  s.redShare = share(redCount, answeredCount);
  s.greenShare = share(greenCount, answeredCount);

  s.refused = refusedCount;
  s.refusedSoFar = refusedTotal;
  s.lastRefusal = lastRefusal;
  judge(s, now);

  startPeriod(now);
  return s;
}

void FrameHealth::restart(double now)
{
  const std::lock_guard<std::mutex> lock(mutex);
  startOfCounting = now;
  lastAnswerAt = -1.0;
  newestAge = -1.0;
  startPeriod(now);
}

void FrameHealth::startPeriod(double now)
{
  periodStart = now;
  answeredCount = redCount = greenCount = droppedCount = refusedCount = 0;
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
    // Whole seconds, printed rather than cast: a simulated clock's silence
    // may be longer than an int holds.
    message << (lastAnswerAt < 0.0 ? "no frame answered yet" : "no frame answered") << " for "
            << std::fixed << std::setprecision(0) << std::floor(silentFor) << " s: ";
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
