// Pixels to the floor and the pair's pose (see floor_geometry.h).
#include "floor/floor_geometry.h"

#include <cmath>

namespace tandrik {

namespace {

// Closer to parallel than this, a ray meets the plane too far away to mean
// anything: about 0.06 degrees from the plane.
constexpr double PARALLEL = 1e-3;

FloorPlace aboveHorizon()
{
  FloorPlace place;
  place.whyNot = why_not::ABOVE_HORIZON;
  return place;
}

}  // namespace

FloorPlace placeByHomography(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel, double height)
{
  const cv::Vec3d floor = imageToFloor * cv::Vec3d(pixel.x, pixel.y, 1.0);
  if (!(floor[2] > 0.0))
    return aboveHorizon();
  FloorPlace place;
  place.found = true;
  place.point = cv::Point3d(floor[0] / floor[2], floor[1] / floor[2], height);
  place.whyNot = "";
  return place;
}

FloorPlace placeByRay(const cv::Vec3d& origin, const cv::Vec3d& direction, double height)
{
  const double length = cv::norm(direction);
  if (!(length > 0.0) || std::abs(direction[2]) < PARALLEL * length)
    return aboveHorizon();
  const double t = (height - origin[2]) / direction[2];
  if (!(t > 0.0))
    return aboveHorizon();
  const cv::Vec3d at = origin + t * direction;
  FloorPlace place;
  place.found = true;
  place.point = cv::Point3d(at[0], at[1], height);
  place.whyNot = "";
  return place;
}

PairPose pairPose(const cv::Point3d& red, const cv::Point3d& green)
{
  PairPose pose;
  pose.x = (red.x + green.x) / 2.0;
  pose.y = (red.y + green.y) / 2.0;
  pose.theta = std::atan2(green.y - red.y, green.x - red.x);
  // atan2 gives -pi for a direction along -x from below: the same direction
  // is pi in (-pi, pi].
  if (pose.theta <= -M_PI)
    pose.theta = M_PI;
  return pose;
}

}  // namespace tandrik
