// The finder's health counted a frame at a time: rates, losses, stalls and
// refusals, at times of the test's choosing; the schedule of its statuses;
// and the pair's track.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "health/frame_health.h"
#include "health/status_schedule.h"
#include "health/track_health.h"

namespace tandrik {

namespace {

using Level = HealthSummary::Level;

// Frames at `rate` a second from `from` for `seconds`, numbered from
// `firstSeq` and `seqStep` apart, each answered `delay` after its stamp;
// the red marker found in every `redEvery`th.
double feed(FrameHealth& health, double from, double seconds, double rate, std::uint32_t firstSeq,
            std::uint32_t seqStep, double delay = 0.005, int redEvery = 1)
{
  const int frames = static_cast<int>(seconds * rate);
  for (int i = 0; i < frames; ++i)
  {
    const double stamp = from + i / rate;
    health.answered(firstSeq + static_cast<std::uint32_t>(i) * seqStep, stamp, stamp + delay,
                    i % redEvery == 0, true);
  }
  return from + seconds;
}

}  // namespace

TEST(FrameHealth, EveryFrameAnsweredIsOkWithTheRatesSharesAndAge)
{
  FrameHealth health(HealthLimits(), 100.0);
  const double end = feed(health, 100.0, 1.0, 30.0, 1, 1, 0.004, 2);
  const HealthSummary s = health.summarize(end);
  EXPECT_EQ(s.level, Level::OK) << s.message;
  EXPECT_EQ(s.answered, 30);
  EXPECT_NEAR(s.answeredRate, 30.0, 1e-9);
  EXPECT_TRUE(s.dropsKnown);
  EXPECT_EQ(s.dropped, 0);
  EXPECT_NEAR(s.cameraRate, 30.0, 1e-9);
  EXPECT_NEAR(s.newestAge, 0.004, 1e-9);
  EXPECT_NEAR(s.redShare, 0.5, 1e-9);
  EXPECT_NEAR(s.greenShare, 1.0, 1e-9);
}

TEST(FrameHealth, LostFramesWarnOnlyBeyondTheTolerance)
{
  struct Case
  {
    std::uint32_t seqStep;  // 2: every other frame lost
    double tolerance;
    Level expected;
  };
  for (const Case c : {Case{2, 0.1, Level::WARN}, Case{2, 0.6, Level::OK}, Case{1, 0.0, Level::OK}})
  {
    HealthLimits limits;
    limits.rateTolerance = c.tolerance;
    FrameHealth health(limits, 0.0);
    const HealthSummary s = health.summarize(feed(health, 0.0, 1.0, 20.0, 5, c.seqStep));
    EXPECT_EQ(s.level, c.expected) << "step " << c.seqStep << ", tolerance " << c.tolerance;
    EXPECT_EQ(s.dropped, static_cast<int>(19 * (c.seqStep - 1)));
  }
}

TEST(FrameHealth, ACameraThatDoesNotNumberItsFramesTellsNoLosses)
{
  FrameHealth health(HealthLimits(), 0.0);
  const HealthSummary s = health.summarize(feed(health, 0.0, 1.0, 10.0, 0, 0));
  EXPECT_FALSE(s.dropsKnown);
  EXPECT_EQ(s.level, Level::OK) << s.message;
}

// Numbers that go back (a camera started again, or past 2^32) or leap
// (numbered anew) are neither losses nor a camera that stopped numbering:
// the count goes on from the new number.
TEST(FrameHealth, NumberingThatGoesBackOrLeapsStartsTheCountAgain)
{
  const std::uint32_t most = FrameHealth::MOST_FRAMES_LOST_AT_ONCE;
  struct Case
  {
    const char* what;
    std::vector<std::uint32_t> seqs;  // frames 0.1 s apart, all in one second
    std::int64_t dropped;
  };
  const std::vector<Case> cases = {
      {"counting up", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"two lost", {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}, 2},
      {"back to 3", {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 3, 4}, 0},
      {"past 2^32", {4294967290u, 4294967291u, 4294967292u, 4294967293u, 4294967294u, 4294967295u, 0, 1, 2, 3},
       0},
      {"a leap of 3e9", {1, 2, 3, 4, 5, 3000000000u, 3000000001u, 3000000002u, 3000000003u, 3000000004u}, 0},
      {"a leap, then one lost", {1, 2, 3, 4, 5, 3000000000u, 3000000001u, 3000000003u, 3000000004u, 3000000005u},
       1},
      {"the most lost at once", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10 + most}, most},
      {"one more than that", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11 + most}, 0},
  };
  for (const Case& c : cases)
  {
    FrameHealth health(HealthLimits(), 0.0);
    double stamp = 0.0;
    for (const std::uint32_t seq : c.seqs)
    {
      health.answered(seq, stamp, stamp + 0.005, true, true);
      stamp += 0.1;
    }
    const HealthSummary s = health.summarize(1.0);
    EXPECT_TRUE(s.dropsKnown) << c.what;
    EXPECT_EQ(s.dropped, c.dropped) << c.what;
    EXPECT_NEAR(s.answeredRate, 10.0, 1e-9) << c.what;
    EXPECT_NEAR(s.cameraRate, 10.0 + static_cast<double>(c.dropped), 1e-9) << c.what;
    EXPECT_EQ(s.level, c.dropped > 1 ? Level::WARN : Level::OK) << c.what << ": " << s.message;
  }
}

// A period's losses are its own: the next period without any is OK.
TEST(FrameHealth, LossesOfOnePeriodAreNotCountedInTheNext)
{
  FrameHealth health(HealthLimits(), 0.0);
  // 20 frames numbered 1, 3, ..., 39: 19 lost.
  const double end = feed(health, 0.0, 1.0, 20.0, 1, 2);
  const HealthSummary lossy = health.summarize(end);
  EXPECT_EQ(lossy.level, Level::WARN);
  EXPECT_EQ(lossy.dropped, 19);
  // Then 20 more, numbered on from 40: none lost.
  const HealthSummary clean = health.summarize(feed(health, end, 1.0, 20.0, 40, 1));
  EXPECT_EQ(clean.level, Level::OK) << clean.message;
  EXPECT_EQ(clean.dropped, 0);
  EXPECT_NEAR(clean.cameraRate, 20.0, 1e-9);
}

TEST(FrameHealth, AStallIsAnErrorUntilFramesComeBack)
{
  HealthLimits limits;
  limits.stallSeconds = 2.0;
  FrameHealth health(limits, 0.0);
  EXPECT_EQ(health.summarize(1.0).level, Level::OK) << "within the limit of the start";
  EXPECT_EQ(health.summarize(2.5).level, Level::ERROR) << "no frame since the start";
  double t = feed(health, 2.5, 1.0, 10.0, 1, 1);
  EXPECT_EQ(health.summarize(t).level, Level::OK);
  EXPECT_EQ(health.summarize(t + 1.0).level, Level::OK) << "one silent period is within the limit";
  const HealthSummary stalled = health.summarize(t + 2.5);
  EXPECT_EQ(stalled.level, Level::ERROR);
  EXPECT_EQ(stalled.answered, 0);
  EXPECT_NEAR(stalled.sinceLastAnswer, 2.5 + 0.1 - 0.005, 1e-9);
  t = feed(health, t + 2.5, 1.0, 10.0, 11, 1);
  EXPECT_EQ(health.summarize(t).level, Level::OK);
}

// A clock that went back (a recording played again with its clock) starts
// the counting again: the new run's rates, and its stalls, as from a start.
TEST(FrameHealth, AClockThatWentBackCountsAsFromAStart)
{
  HealthLimits limits;
  limits.stallSeconds = 2.0;
  FrameHealth health(limits, 100.0);
  health.summarize(feed(health, 100.0, 1.0, 10.0, 1, 1));
  health.answered(11, 101.0, 101.005, true, true);  // the answer in the period the clock leaves
  health.restart(5.0);
  const HealthSummary again = health.summarize(feed(health, 5.0, 1.0, 10.0, 1, 1));
  EXPECT_EQ(again.level, Level::OK) << again.message;
  EXPECT_EQ(again.answered, 10);
  EXPECT_NEAR(again.answeredRate, 10.0, 1e-9);
  EXPECT_NEAR(again.sinceLastAnswer, 0.1 - 0.005, 1e-9);

  // Silent after a restart: a stall once the limit has passed since it.
  health.restart(1.0);
  EXPECT_EQ(health.summarize(2.0).level, Level::OK);
  const HealthSummary silent = health.summarize(3.5);
  EXPECT_EQ(silent.level, Level::ERROR);
  EXPECT_EQ(silent.message, "no frame answered yet for 2 s: camera or finder stalled");

  // An answer whose time was read before the clock went back is as of the
  // next summary, not an answer in the new run's future that hides a stall.
  health.restart(1.0);
  health.answered(11, 0.0, 101.2, true, true);
  EXPECT_EQ(health.summarize(1.5).level, Level::OK);
  EXPECT_EQ(health.summarize(4.0).level, Level::ERROR);
}

// The statuses' schedule: one a period, from the start; a clock that went
// back starts it again, at any length of period the settings allow.
TEST(StatusSchedule, DueAPeriodAfterTheLastAndRestartedByAClockThatWentBack)
{
  using Tick = StatusSchedule::Tick;
  struct Step
  {
    double now;
    Tick expected;
  };
  StatusSchedule schedule(1.0, 100.0);
  const std::vector<Step> steps = {
      {100.5, Tick::NOT_YET}, {101.0, Tick::DUE},       {101.9, Tick::NOT_YET}, {102.1, Tick::DUE},
      {10.0, Tick::RESTARTED}, {10.9, Tick::NOT_YET},   {11.0, Tick::DUE},      {12.0, Tick::DUE},
      {12.0, Tick::NOT_YET},  {11.5, Tick::RESTARTED},  {12.4, Tick::NOT_YET},  {12.5, Tick::DUE},
  };
  for (const Step& step : steps)
    EXPECT_EQ(schedule.at(step.now), step.expected) << "at " << step.now;

  // The longest period, from a time near the end of what ros::Time holds.
  StatusSchedule longest(2147483647.0, 4294967000.0);
  EXPECT_EQ(longest.at(4294967295.0), Tick::NOT_YET);
  EXPECT_EQ(longest.at(4294967000.0 + 2147483647.0), Tick::DUE);
}

TEST(FrameHealth, AFrameWithoutAStampHasNoAge)
{
  FrameHealth health(HealthLimits(), 0.0);
  health.answered(1, 0.0, 0.5, false, false);
  EXPECT_LT(health.summarize(1.0).newestAge, 0.0);
}

// Frames that come but cannot be converted: named, with the count so far,
// instead of a stall or frames lost (their numbers are not skipped).
TEST(FrameHealth, RefusedFramesAreNamedNotTakenForLossesOrAStall)
{
  const std::string bayer = "encoding \"bayer_nonesuch8\": unknown";
  const std::string yuv = "encoding \"yuv_nonesuch\": unknown";
  FrameHealth health(HealthLimits(), 0.0);
  // Frames 1 to 20 at 20 a second, every other one refused.
  for (std::uint32_t seq = 1; seq <= 20; ++seq)
  {
    const double stamp = (seq - 1) / 20.0;
    if (seq % 2 == 0)
      health.refused(seq, bayer);
    else
      health.answered(seq, stamp, stamp + 0.005, true, true);
  }
  const HealthSummary some = health.summarize(1.0);
  EXPECT_EQ(some.level, Level::WARN);
  EXPECT_EQ(some.message, "frames refused: 10 of 20: " + bayer);
  EXPECT_EQ(some.dropped, 0);
  // The camera sent 20 in the second; 10 were answered.
  EXPECT_NEAR(some.cameraRate, 20.0, 1e-9);
  EXPECT_NEAR(some.answeredRate, 10.0, 1e-9);
  EXPECT_EQ(some.refused, 10);
  EXPECT_EQ(some.refusedSoFar, 10);
  EXPECT_EQ(some.lastRefusal, bayer);

  // Then every frame refused, 21 to 70, for longer than the stall limit.
  for (std::uint32_t seq = 21; seq <= 70; ++seq)
    health.refused(seq, seq < 70 ? bayer : yuv);
  const HealthSummary all = health.summarize(3.5);
  EXPECT_EQ(all.level, Level::ERROR);
  EXPECT_EQ(all.message, "no frame answered for 2 s: every frame refused: " + yuv);
  EXPECT_EQ(all.refused, 50);
  EXPECT_EQ(all.refusedSoFar, 60);

  // Frames answered again: OK, the count so far and the last reason kept.
  const HealthSummary back = health.summarize(feed(health, 3.5, 1.0, 10.0, 71, 1));
  EXPECT_EQ(back.level, Level::OK) << back.message;
  EXPECT_EQ(back.dropped, 0);
  EXPECT_EQ(back.refused, 0);
  EXPECT_EQ(back.refusedSoFar, 60);
  EXPECT_EQ(back.lastRefusal, yuv);
}

}  // namespace tandrik

namespace tandrik {

TEST(TrackHealth, APeriodsMeanInnovationAndShareRejectedCountOnlyItsMeasurements)
{
  const double none = std::numeric_limits<double>::quiet_NaN();
  TrackHealth track;
  // A track starts (no innovation yet), takes two measurements, refuses one
  // (its NIS counts in the mean: it is what the gate saw), coasts a frame.
  track.tracked(1, 0.0, false, true, none, false);
  track.tracked(1, 0.1, false, true, 2.0, false);
  track.tracked(1, 0.2, false, true, 4.0, false);
  track.tracked(1, 0.3, true, true, 30.0, true);
  track.tracked(1, 0.4, true, false, none, false);
  TrackSummary s = track.summarize();
  EXPECT_EQ(s.trackId, 1u);
  EXPECT_DOUBLE_EQ(s.age, 0.4);
  EXPECT_TRUE(s.coasting);
  EXPECT_EQ(s.measurements, 4);
  EXPECT_DOUBLE_EQ(s.meanInnovation, 12.0);
  EXPECT_DOUBLE_EQ(s.rejectedShare, 0.25);

  // A period with no measurement tells neither; the track is as last seen.
  track.tracked(0, 0.0, false, false, none, false);
  s = track.summarize();
  EXPECT_EQ(s.trackId, 0u);
  EXPECT_EQ(s.measurements, 0);
  EXPECT_TRUE(std::isnan(s.meanInnovation));
  EXPECT_TRUE(std::isnan(s.rejectedShare));
}

}  // namespace tandrik
