// A robot's account read from the tracks' result: its blobs' classes named
// by their places among the classes, the rest as the tracks gave it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "floor/robot_tracks.h"
#include "node/robot_account.h"

namespace tandrik {

namespace {

// Fills one frame by hand with a back blob and no front one, so a single call to robotAccount
// shows both a marker that was taken and one that was not.
TEST(RobotAccount, TheBlobsTakenAreNamedByTheirClassesAndTheRestIsKept)
{
  RobotFrame frame;
  frame.measured = true;
  frame.trackId = 3;
  frame.age = 1.5;
  frame.coasting = false;
  frame.pose = {0.5, 0.25, -1.0};
  // Symmetric, as a covariance is, with six different values in its upper triangle, so that an
  // entry copied to the wrong place shows.
  frame.poseCovariance = cv::Matx33d(1, 2, 3, 2, 5, 6, 3, 6, 9);
  frame.twist = {0.1, 0.0, -0.2};
  frame.twistCovariance = cv::Matx33d(7, 0, 0, 0, 8, 0, 0, 0, 9);
  FloorBlob back;
  // A place in the class list passed to robotAccount below, counted from 0: 2 gives "blue".
  back.colour = 2;
  back.index = 1;
  back.blob = ContourBlob{88.5, {12.5, 40.25}, {8, 35, 10, 11}};
  frame.back = back;

  const RobotAccount account = robotAccount("alpha", frame, {"green", "red", "blue"});
  EXPECT_EQ(account.name, "alpha");
  EXPECT_TRUE(account.measured);
  EXPECT_EQ(account.trackId, 3u);
  EXPECT_DOUBLE_EQ(account.age, 1.5);
  EXPECT_DOUBLE_EQ(account.pose.x, 0.5);
  EXPECT_DOUBLE_EQ(account.pose.y, 0.25);
  EXPECT_DOUBLE_EQ(account.pose.theta, -1.0);
  EXPECT_EQ(account.poseCovariance, frame.poseCovariance);
  EXPECT_EQ(account.twist, frame.twist);
  EXPECT_EQ(account.twistCovariance, frame.twistCovariance);
  // The frame's front was left unset, and must not turn into a blob with default values.
  EXPECT_FALSE(account.front.has_value());
  // Asserted, since the lines below dereference it.
  ASSERT_TRUE(account.back.has_value());
  EXPECT_EQ(account.back->colour, "blue");
  EXPECT_EQ(account.back->centroid, cv::Point2d(12.5, 40.25));
  EXPECT_DOUBLE_EQ(account.back->area, 88.5);
  EXPECT_EQ(account.back->box, cv::Rect(8, 35, 10, 11));
}

}  // namespace

}  // namespace tandrik
