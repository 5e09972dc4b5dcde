// The finder's reports as JSON (see report_json.h).
#include "tuner/report_json.h"

#include <cmath>
#include <utility>
#include <vector>

#include <tf2/utils.h>

namespace tandrik {

namespace {

// Turns the finder's messages and a floor fit into JSON values, without sending them or keeping
// any state. Each public function builds one object, using the helpers here for its markers and
// robots. The caller passes in the current time, so reports built with the same one have
// comparable ages. Some keys appear only when there is something to tell, so a reader tests the
// found flags first.
nlohmann::json markerJson(const tandrik::Marker& m)
{
  // A ROS bool arrives as a byte; comparing it with 0 makes the JSON say true or false instead of
  // 1 or 0.
  return {{"found", m.found != 0}, {"x", m.x}, {"y", m.y}, {"column", m.column}, {"row", m.row}, {"area", m.area}};
}

nlohmann::json floorMarkerJson(const tandrik::FloorMarker& marker)
{
  nlohmann::json json = {{"found", marker.found != 0}};
  // Either the point or the reason is written, never both.
  if (marker.found)
    json.update({{"x", marker.point.x}, {"y", marker.point.y}, {"z", marker.point.z}});
  else
    json["why_not"] = marker.why_not;
  return json;
}

// A robot's entry, or null for one without a track or a finite pose.
nlohmann::json robotJson(const tandrik::Robot& robot)
{
  if (robot.track_id == 0)
    return nullptr;
  const geometry_msgs::Point& place = robot.pose.pose.position;
  // tf2::getYaw: the heading about the floor's z axis, the quaternion's yaw.
  const double theta = tf2::getYaw(robot.pose.pose.orientation);
  // JSON has no NaN or infinity, and the library would write them as null where a reader expects
  // numbers.
  if (!std::isfinite(place.x) || !std::isfinite(place.y) || !std::isfinite(theta))
    return nullptr;
  return {{"name", robot.name},
          {"track_id", robot.track_id},
          {"measured", robot.measured != 0},
          {"coasting", robot.coasting != 0},
          {"x", place.x},
          {"y", place.y},
          {"theta", theta}};
}

}  // namespace

// A stamp of 12.5 s at 12.75 s gives 250, and one of 13.0 s gives -250.
double millisecondsBetween(const ros::Time& stamp, const ros::Time& now)
{
  // Not (now - stamp).toSec(): ros::Time's difference is a ros::Duration,
  // which throws beyond its 32-bit seconds.
  return 1000.0 * (now.toSec() - stamp.toSec());
}

nlohmann::json reportJson(const tandrik::MarkerPair& report, const ros::Time& now)
{
  return {{"stamp", report.header.stamp.toSec()},
          {"age_ms", millisecondsBetween(report.header.stamp, now)},
          {"frame_id", report.header.frame_id},
          {"red", markerJson(report.red)},
          {"green", markerJson(report.green)}};
}

nlohmann::json floorJson(const tandrik::FloorMarkerPair& floor, const ros::Time& now)
{
  nlohmann::json json = {{"on", true},
                         {"frame_id", floor.header.frame_id},
                         {"age_ms", millisecondsBetween(floor.header.stamp, now)},
                         {"red", floorMarkerJson(floor.red)},
                         {"green", floorMarkerJson(floor.green)},
                         {"pose_found", floor.pose_found != 0}};
  // The pose key is absent, not null, when no pose was found.
  if (floor.pose_found)
    json["pose"] = {{"x", floor.pose.x}, {"y", floor.pose.y}, {"theta", floor.pose.theta}};
  return json;
}

nlohmann::json robotsJson(const tandrik::RobotArray& robots, const ros::Time& now)
{
  // Made an array at the start, so that no robots gives [] and not null.
  nlohmann::json tracked = nlohmann::json::array();
  for (const tandrik::Robot& robot : robots.robots)
  {
    nlohmann::json entry = robotJson(robot);
    // null is robotJson's sign for a robot to leave out, so tracked can be shorter than the
    // message's list.
    if (!entry.is_null())
      tracked.push_back(std::move(entry));
  }
  return {{"frame_id", robots.header.frame_id},
          {"age_ms", millisecondsBetween(robots.header.stamp, now)},
          {"tracked", tracked}};
}

nlohmann::json fitJson(const FloorFit& fit)
{
  nlohmann::json json = {{"found", fit.found}};
  if (!fit.found)
  {
    json["why"] = fit.why;
    return json;
  }
  // Nine numbers, row by row, as cv::Matx stores them.
  json["homography"] = std::vector<double>(fit.imageToFloor.val, fit.imageToFloor.val + 9);
  std::vector<double> centimetres;
  // Metres become centimetres: 0.023 is sent as 2.3. The order is kept, so entry i here and in
  // outliers belongs to spot i of the list that was fitted.
  for (const double error : fit.errors)
    centimetres.push_back(100.0 * error);
  json["errors_cm"] = centimetres;
  json["largest_cm"] = 100.0 * fit.largest;
  json["outliers"] = fit.outliers;
  return json;
}

}  // namespace tandrik
