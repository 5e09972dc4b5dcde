// The robots' counts for /diagnostics: each robot's state, its period's
// share measured and rejections, and the WARN of a robot unseen too long.
#include <gtest/gtest.h>

#include "health/robot_health.h"

namespace tandrik {

namespace {

TEST(RobotHealth, ARobotUnseenFiveSecondsOfStampsWarnsAndEachPeriodCountsAfresh)
{
  RobotHealth health({"seen", "gone"});
  EXPECT_FALSE(health.summarize()[1].warn());  // no frame yet: nothing to say
  // "gone" is measured at 10 s only; "seen" at every frame, its pair refused at 11 s.
  for (int i = 0; i <= 10; ++i)
  {
    const double stamp = 10.0 + 0.5 * i;
    health.tracked(0, stamp, 1, false, true, stamp == 11.0, stamp >= 11.0 ? 1 : 0);
    const bool gone = i > 0;
    health.tracked(1, stamp, i <= 1 ? 2 : 0, i == 1, !gone, false, 0);
  }
  std::vector<RobotSummary> s = health.summarize();
  EXPECT_EQ(s[0].state, RobotSummary::State::TRACKED);
  EXPECT_EQ((std::vector<int>{s[0].frames, s[0].measured, s[0].rejected}), (std::vector<int>{11, 11, 1}));
  EXPECT_EQ(s[0].rejectedTotal, 1u);
  EXPECT_FALSE(s[0].warn());
  EXPECT_EQ(s[1].state, RobotSummary::State::LOST);
  EXPECT_EQ((std::vector<int>{s[1].frames, s[1].measured}), (std::vector<int>{11, 1}));
  EXPECT_DOUBLE_EQ(s[1].unseen, 5.0);
  EXPECT_TRUE(s[1].warn());

  // The next period: one frame, "gone" still unseen; just under five
  // seconds after a restart (time went back) it is not warned of.
  health.tracked(1, 15.5, 0, false, false, false, 0);
  s = health.summarize();
  EXPECT_EQ((std::vector<int>{s[0].frames, s[1].frames, s[1].measured}), (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(s[1].warn());
  health.restart();
  health.tracked(1, 1.0, 0, false, false, false, 0);
  health.tracked(1, 5.9, 0, false, false, false, 0);
  s = health.summarize();
  EXPECT_DOUBLE_EQ(s[1].unseen, 4.9);
  EXPECT_FALSE(s[1].warn());
  health.tracked(1, 6.0, 3, true, false, false, 0);
  EXPECT_EQ(health.summarize()[1].state, RobotSummary::State::COASTING);
}

}  // namespace

}  // namespace tandrik
