// The floor output's messages as the node sends them: the stamps its pair's
// transform may go out at, so that no tf2 listener sees one stamp twice.
#include <gtest/gtest.h>
#include <ros/time.h>

#include "node/floor_messages.h"

namespace tandrik {

TEST(FloorMessages, ATransformGoesOutOnlyAtAStampAfterTheLastOneSent)
{
  // Each (stamp, clock) in turn, and whether it goes out.
  struct Step
  {
    double stamp, clock;
    bool due;
  };
  const Step steps[] = {
      {0, 100, true},   {0, 101, false},  {0, 102, false},  // a camera that stamps nothing
      {5, 103, true},   {5, 104, false},  {4, 105, false},  // again, and back
      {6, 106, true},                                       //
      {1, 2, true},     {1, 3, false},    {2, 4, true},     // the clock went back: afresh
  };
  BroadcastStamps stamps;
  for (const Step& step : steps)
    EXPECT_EQ(stamps.due(ros::Time(step.stamp), ros::Time(step.clock)), step.due)
        << "stamp " << step.stamp << " at " << step.clock;
}

}  // namespace tandrik
