// The robots' accounts as messages (see robot_messages.h).
#include "node/robot_messages.h"

#include <algorithm>
#include <array>

#include "floor/floor_covariance.h"
#include "node/floor_messages.h"

namespace tandrik {

namespace {

// The early return hands out the message as constructed, with every number 0. Column 0 and row 0
// are also a real pixel, so a zero centroid by itself does not tell that the marker was missing.
tandrik::Blob blobMessage(const std::optional<TakenBlob>& taken)
{
  tandrik::Blob message;
  if (!taken)
    return message;
  message.colour = taken->colour;
  message.column = taken->centroid.x;
  message.row = taken->centroid.y;
  message.area = taken->area;
  // The box holds signed integers and the message unsigned ones, so the box must not start left of
  // or above the image: a column of -1 would arrive as 4294967295.
  message.x = static_cast<std::uint32_t>(taken->box.x);
  message.y = static_cast<std::uint32_t>(taken->box.y);
  message.width = static_cast<std::uint32_t>(taken->box.width);
  message.height = static_cast<std::uint32_t>(taken->box.height);
  return message;
}

// The 3x3 over (x, y, yaw) laid out as planarCovariance6 lays pair_odom's.
void copyCovariance(const cv::Matx33d& planar, geometry_msgs::PoseWithCovariance::_covariance_type& target)
{
  // The helper returns a std::array and the message field is an array type of its own, so the 36
  // values are copied one by one.
  const std::array<double, 36> full = planarCovariance6(planar);
  std::copy(full.begin(), full.end(), target.begin());
}

}  // namespace

tandrik::Robot robotMessage(const RobotAccount& account, double height)
{
  tandrik::Robot message;
  message.name = account.name;
  message.measured = account.measured;
  message.track_id = account.trackId;
  message.age = account.age;
  message.coasting = account.coasting;
  message.pose.pose = planarPose(account.pose, height);
  copyCovariance(account.poseCovariance, message.pose.covariance);
  // The twist is (forward, left, yaw rate); the other three components keep the 0 they were
  // constructed with, as the robot moves in the plane.
  message.twist.twist.linear.x = account.twist[0];
  message.twist.twist.linear.y = account.twist[1];
  message.twist.twist.angular.z = account.twist[2];
  copyCovariance(account.twistCovariance, message.twist.covariance);
  message.front = blobMessage(account.front);
  message.back = blobMessage(account.back);
  return message;
}

// With no accounts the array still goes out with its header and no robots.
tandrik::RobotArray robotArray(const std_msgs::Header& header, const std::vector<RobotAccount>& accounts, double height)
{
  tandrik::RobotArray message;
  message.header = header;
  message.robots.reserve(accounts.size());
  for (const RobotAccount& account : accounts)
    message.robots.push_back(robotMessage(account, height));
  return message;
}

}  // namespace tandrik
