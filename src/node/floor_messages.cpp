// The floor's places as messages (see floor_messages.h).
#include "node/floor_messages.h"

#include <algorithm>
#include <array>

#include <geometry_msgs/TransformStamped.h>
#include <tf2/LinearMath/Quaternion.h>
#include <tf2_geometry_msgs/tf2_geometry_msgs.h>

#include "floor/floor_covariance.h"

namespace tandrik {

// The message starts zeroed, so a marker that was not placed goes out with its point at (0, 0, 0).
// Readers must look at found before they use the point. The reason is filled only in that case and
// stays empty for a placed marker.
tandrik::FloorMarker floorMarker(const FloorPlace& place)
{
  tandrik::FloorMarker marker;
  marker.found = place.found;
  if (place.found)
  {
    marker.point.x = place.point.x;
    marker.point.y = place.point.y;
    marker.point.z = place.point.z;
  }
  else
  {
    marker.why_not = place.whyNot;
  }
  return marker;
}

geometry_msgs::Pose planarPose(const PairPose& pose, double height)
{
  // Roll and pitch stay zero, so the quaternion turns about z alone: a theta of pi/2 radians gives
  // x = 0, y = 0, z = w = about 0.707.
  tf2::Quaternion yaw;
  yaw.setRPY(0.0, 0.0, pose.theta);
  geometry_msgs::Pose message;
  message.position.x = pose.x;
  message.position.y = pose.y;
  message.position.z = height;
  message.orientation = tf2::toMsg(yaw);
  return message;
}

geometry_msgs::TransformStamped floorTransform(const std_msgs::Header& header, const std::string& child,
                                               const PairPose& pose, double height)
{
  // Built through planarPose, so the transform on tf and a pose message made from the same pose
  // and height agree exactly.
  const geometry_msgs::Pose onFloor = planarPose(pose, height);
  geometry_msgs::TransformStamped transform;
  transform.header = header;
  transform.child_frame_id = child;
  transform.transform.translation.x = onFloor.position.x;
  transform.transform.translation.y = onFloor.position.y;
  transform.transform.translation.z = onFloor.position.z;
  transform.transform.rotation = onFloor.orientation;
  return transform;
}

geometry_msgs::PoseWithCovarianceStamped withCovariance(const geometry_msgs::PoseStamped& pose,
                                                        const cv::Matx33d& covariance)
{
  geometry_msgs::PoseWithCovarianceStamped message;
  message.header = pose.header;
  message.pose.pose = pose.pose;
  // The message holds its 36 numbers in a boost::array, which a std::array cannot be assigned to,
  // hence the copy element by element.
  const std::array<double, 36> full = planarCovariance6(covariance);
  std::copy(full.begin(), full.end(), message.pose.covariance.begin());
  return message;
}

tandrik::PairTrack trackAccount(const std_msgs::Header& header, const TrackFrame& tracked)
{
  tandrik::PairTrack account;
  account.header = header;
  account.track_id = tracked.trackId;
  account.age = tracked.age;
  account.coasting = tracked.coasting;
  account.since_measured = tracked.sinceMeasured;
  account.innovation = tracked.innovation;
  account.rejected = tracked.rejected;
  account.rejected_total = tracked.rejectedTotal;
  return account;
}

nav_msgs::Odometry pairOdometry(const std_msgs::Header& header, const std::string& child, const TrackFrame& tracked,
                                double height)
{
  nav_msgs::Odometry odometry;
  odometry.header = header;
  odometry.child_frame_id = child;
  odometry.pose.pose = planarPose(tracked.pose, height);
  const std::array<double, 36> poseCovariance = planarCovariance6(tracked.poseCovariance);
  std::copy(poseCovariance.begin(), poseCovariance.end(), odometry.pose.covariance.begin());
  // The twist is ordered as (x, y, yaw) rates, so its third entry goes to angular.z. The other
  // three components keep their zeros.
  odometry.twist.twist.linear.x = tracked.twist[0];
  odometry.twist.twist.linear.y = tracked.twist[1];
  odometry.twist.twist.angular.z = tracked.twist[2];
  const std::array<double, 36> twistCovariance = planarCovariance6(tracked.twistCovariance);
  std::copy(twistCovariance.begin(), twistCovariance.end(), odometry.twist.covariance.begin());
  return odometry;
}

bool BroadcastStamps::due(const ros::Time& stamp, const ros::Time& now)
{
  // Compared with the clock at the last stamp sent, not at the last call, as a refused stamp
  // changes no field. After stamp 10.0 sent at clock 10.1, stamp 10.0 at clock 10.2 is refused,
  // but stamp 1.9 at clock 2.0 goes out.
  const bool clockWentBack = now < clockAtLast_;
  if (sent_ && stamp <= lastStamp_ && !clockWentBack)
    return false;
  sent_ = true;
  lastStamp_ = stamp;
  clockAtLast_ = now;
  return true;
}

void PairTransforms::start()
{
  broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>();
}

void PairTransforms::stop()
{
  broadcaster_.reset();
}

void PairTransforms::send(const std_msgs::Header& header, const std::string& child, const PairPose& pose,
                          double height)
{
  // The broadcaster is tested first because due() counts the stamp as sent: asked while stopped,
  // it would use up stamps that never went out.
  if (!broadcaster_ || !stamps_.due(header.stamp, ros::Time::now()))
    return;
  broadcaster_->sendTransform(floorTransform(header, child, pose, height));
}

}  // namespace tandrik
