// The robots' messages as a listener of `robots` reads them: the pose on the
// floor with pair_odom's covariance layout, the twist in the robot's own
// frame, the blobs taken, and a robot without a track.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/robot_messages.h"

namespace tandrik {

namespace {

RobotAccount trackedRobot()
{
  RobotAccount account;
  account.name = "alpha";
  account.measured = true;
  account.trackId = 7;
  account.age = 2.5;
  account.pose = {1.0, -2.0, M_PI / 2.0};
  account.poseCovariance = {0.01, 0.002, 0.003,  //
                            0.002, 0.04, 0.005,  //
                            0.003, 0.005, 0.06};
  account.twist = {0.3, -0.1, 0.2};
  account.twistCovariance = {0.1, 0.02, 0.03,  //
                             0.02, 0.4, 0.05,  //
                             0.03, 0.05, 0.6};
  account.front = TakenBlob{"green", {320.25, 240.5}, 150.0, {310, 230, 21, 22}};
  return account;
}

// A ROS 6x6 over (x, y, z, rotX, rotY, rotZ) holding the 3x3 over (x, y,
// yaw) `c`, with z, rotX and rotY unmeasured (1e6).
std::vector<double> planarSix(const cv::Matx33d& c)
{
  std::vector<double> six(36, 0.0);
  const int at[3] = {0, 1, 5};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      six[at[r] * 6 + at[k]] = c(r, k);
  six[2 * 6 + 2] = six[3 * 6 + 3] = six[4 * 6 + 4] = 1e6;
  return six;
}

TEST(RobotMessages, ARobotTellsItsPoseTwistAndBlobsAsPairOdomDoes)
{
  const RobotAccount account = trackedRobot();
  const tandrik::Robot robot = robotMessage(account, 0.05);
  EXPECT_EQ(robot.name, "alpha");
  EXPECT_TRUE(robot.measured);
  EXPECT_EQ(robot.track_id, 7u);
  EXPECT_DOUBLE_EQ(robot.age, 2.5);
  EXPECT_FALSE(robot.coasting);

  // Heading pi/2 about z: the quaternion (0, 0, sin(pi/4), cos(pi/4)).
  const geometry_msgs::Pose& pose = robot.pose.pose;
  EXPECT_DOUBLE_EQ(pose.position.x, 1.0);
  EXPECT_DOUBLE_EQ(pose.position.y, -2.0);
  EXPECT_DOUBLE_EQ(pose.position.z, 0.05);
  EXPECT_NEAR(pose.orientation.x, 0.0, 1e-12);
  EXPECT_NEAR(pose.orientation.y, 0.0, 1e-12);
  EXPECT_NEAR(pose.orientation.z, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(pose.orientation.w, std::sqrt(0.5), 1e-12);
  const std::vector<double> poseCovariance = planarSix(account.poseCovariance);
  const std::vector<double> twistCovariance = planarSix(account.twistCovariance);
  for (int i = 0; i < 36; ++i)
  {
    EXPECT_DOUBLE_EQ(robot.pose.covariance[i], poseCovariance[i]) << "pose covariance entry " << i;
    EXPECT_DOUBLE_EQ(robot.twist.covariance[i], twistCovariance[i]) << "twist covariance entry " << i;
  }

  // Forward, left and yaw rate in the robot's own frame, nothing turned
  // into the floor's (its heading of pi/2 would swap x and y).
  const geometry_msgs::Twist& twist = robot.twist.twist;
  EXPECT_DOUBLE_EQ(twist.linear.x, 0.3);
  EXPECT_DOUBLE_EQ(twist.linear.y, -0.1);
  EXPECT_DOUBLE_EQ(twist.linear.z, 0.0);
  EXPECT_DOUBLE_EQ(twist.angular.x, 0.0);
  EXPECT_DOUBLE_EQ(twist.angular.y, 0.0);
  EXPECT_DOUBLE_EQ(twist.angular.z, 0.2);

  EXPECT_EQ(robot.front.colour, "green");
  EXPECT_DOUBLE_EQ(robot.front.column, 320.25);
  EXPECT_DOUBLE_EQ(robot.front.row, 240.5);
  EXPECT_DOUBLE_EQ(robot.front.area, 150.0);
  EXPECT_EQ(robot.front.x, 310u);
  EXPECT_EQ(robot.front.y, 230u);
  EXPECT_EQ(robot.front.width, 21u);
  EXPECT_EQ(robot.front.height, 22u);
  // The back not taken: an empty blob.
  EXPECT_EQ(robot.back, tandrik::Blob());
}

TEST(RobotMessages, EveryRobotOfAFrameInOrderAndOneWithoutATrackHasIdZero)
{
  RobotAccount untracked;
  untracked.name = "bravo";
  std_msgs::Header header;
  header.stamp = ros::Time(12, 500);
  header.frame_id = "map";
  const tandrik::RobotArray array = robotArray(header, {trackedRobot(), untracked}, 0.05);
  EXPECT_EQ(array.header.stamp, ros::Time(12, 500));
  EXPECT_EQ(array.header.frame_id, "map");
  ASSERT_EQ(array.robots.size(), 2u);
  EXPECT_EQ(array.robots[0].name, "alpha");
  EXPECT_EQ(array.robots[0].track_id, 7u);
  EXPECT_EQ(array.robots[1].name, "bravo");
  EXPECT_EQ(array.robots[1].track_id, 0u);
  EXPECT_FALSE(array.robots[1].measured);
  EXPECT_EQ(array.robots[1].front.colour, "");
  EXPECT_EQ(array.robots[1].back.colour, "");
}

}  // namespace

}  // namespace tandrik
