// The finder's health counted a frame at a time: rates, losses, stalls and
// refusals, at times of the test's choosing; and the pair's track.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "health/frame_health.h"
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
  // Frames all numbered 0; frames numbered up to 1009, then from 3 again.
  for (const bool restarts : {false, true})
  {
    FrameHealth health(HealthLimits(), 0.0);
    feed(health, 0.0, 1.0, 10.0, restarts ? 1000u : 0u, restarts ? 1u : 0u);
    if (restarts)
      health.answered(3, 1.0, 1.01, true, true);
    const HealthSummary s = health.summarize(1.05);
    EXPECT_FALSE(s.dropsKnown) << (restarts ? "restarted" : "all 0");
    EXPECT_EQ(s.level, Level::OK) << s.message;
  }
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
