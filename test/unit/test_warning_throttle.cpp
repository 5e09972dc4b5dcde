// The once-a-period warnings of one finder: as rosconsole's throttle lets
// them out, a clock that went back included.
#include <vector>

#include <gtest/gtest.h>

#include "node/warning_throttle.h"

namespace tandrik {
namespace {

TEST(WarningThrottle, OneAPeriodAndOneAtOnceWhenTheClockWentBack)
{
  struct Step
  {
    double now;
    bool due;
  };
  // A 5 s period on a simulated clock: 1000 to 1005, then played again
  // from 10 to 15.5.
  const std::vector<Step> steps = {
      {1000.0, true}, {1001.0, false}, {1004.9, false}, {1005.0, true},
      {10.0, true},   {12.0, false},   {14.9, false},   {15.0, true},   {15.5, false},
      {14.0, true},   {14.5, false},
  };
  WarningThrottle throttle(5.0);
  for (const Step& step : steps)
    EXPECT_EQ(throttle.due(step.now), step.due) << "at " << step.now;
}

}  // namespace
}  // namespace tandrik
