// Pixels to the floor and the pair's pose (see floor_geometry.h).
#include "floor/floor_geometry.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace tandrik {

namespace {

// Closer to parallel than this, a ray meets the plane too far away to mean
// anything: about 0.06 degrees from the plane.
constexpr double PARALLEL = 1e-3;

// Closer to singular than this, whatever its scale, a homography is no map
// from the image to the floor.
constexpr double LEAST_SINGULAR_RATIO = 1e-12;
// How far apart, relative to their largest entry, two normalised forms of
// one map may come out of their divisions.
constexpr double SAME_MAP_TOLERANCE = 1e-12;

bool allFinite(const cv::Matx33d& m)
{
  return std::all_of(std::begin(m.val), std::end(m.val), [](double v) { return std::isfinite(v); });
}

// The entry of the last row that the normalised form makes 1 or -1.
double normalisingEntry(const cv::Matx33d& h)
{
  for (int col = 2; col >= 0; --col)
    if (h(2, col) != 0.0)
      return h(2, col);
  return 0.0;
}

FloorPlace aboveHorizon()
{
  FloorPlace place;
  place.whyNot = why_not::ABOVE_HORIZON;
  return place;
}

// A place worked out, or none when it overflowed on the way: an infinite or
// NaN place would go out on the floor's topics and tf as it is.
FloorPlace placed(const cv::Point3d& point)
{
  FloorPlace place;
  if (!(std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z)))
  {
    place.whyNot = why_not::NOT_FINITE;
    return place;
  }
  place.found = true;
  place.point = point;
  place.whyNot = "";
  return place;
}

// The w that `imageToFloor` sends `pixel` to.
double wOf(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel)
{
  return imageToFloor(2, 0) * pixel.x + imageToFloor(2, 1) * pixel.y + imageToFloor(2, 2);
}

}  // namespace

std::optional<cv::Matx33d> normalisedHomography(const cv::Matx33d& given)
{
  if (!allFinite(given))
    return std::nullopt;
  // Brought to entries within [-1, 1] first: the singular values of a
  // homography at 1e300 would overflow on the way.
  double largest = 0.0;
  for (const double v : given.val)
    largest = std::max(largest, std::abs(v));
  if (!(largest > 0.0))
    return std::nullopt;
  const cv::Matx33d scaled = given * (1.0 / largest);
  cv::Vec3d singular;
  cv::SVD::compute(scaled, singular, cv::SVD::NO_UV);  // largest first
  if (!(singular[2] >= LEAST_SINGULAR_RATIO * singular[0]))
    return std::nullopt;
  // Divided by a positive number, so that a homography already in this
  // form stays as it is.
  const double entry = std::abs(normalisingEntry(given));
  if (entry == 0.0)
    return std::nullopt;
  cv::Matx33d normalised;
  for (int i = 0; i < 9; ++i)
    normalised.val[i] = given.val[i] / entry;
  if (!allFinite(normalised))
    return std::nullopt;
  return normalised;
}

bool sameHomography(const cv::Matx33d& a, const cv::Matx33d& b)
{
  const std::optional<cv::Matx33d> na = normalisedHomography(a), nb = normalisedHomography(b);
  if (!na || !nb)
    return a == b;
  // cv::norm's NORM_INF: the largest entry's magnitude.
  const double tolerance = SAME_MAP_TOLERANCE * std::max(cv::norm(*na, cv::NORM_INF), cv::norm(*nb, cv::NORM_INF));
  return cv::norm(*na - *nb, cv::NORM_INF) <= tolerance || cv::norm(*na + *nb, cv::NORM_INF) <= tolerance;
}

cv::Matx33d homographyFacingTheFloor(const cv::Matx33d& imageToFloor, const std::vector<cv::Point2d>& seeing)
{
  bool allAhead = !seeing.empty(), allBeyond = !seeing.empty();
  for (const cv::Point2d& pixel : seeing)
  {
    const double w = wOf(imageToFloor, pixel);
    allAhead = allAhead && w > 0.0;
    allBeyond = allBeyond && w < 0.0;
  }
  if (allAhead)
    return imageToFloor;
  if (allBeyond)
    return imageToFloor * -1.0;
  // The horizon runs between them (or there are none): by the way round.
  return cv::determinant(imageToFloor) < 0.0 ? imageToFloor : imageToFloor * -1.0;
}

cv::Matx33d homographyFacingTheFloor(const cv::Matx33d& imageToFloor, const cv::Size& frame)
{
  const double right = std::max(frame.width - 1, 0), bottom = std::max(frame.height - 1, 0);
  return homographyFacingTheFloor(imageToFloor, {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}});
}

FloorPlace placeByHomography(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel, double height)
{
  const cv::Vec3d floor = imageToFloor * cv::Vec3d(pixel.x, pixel.y, 1.0);
  if (!(floor[2] > 0.0))
    return aboveHorizon();
  return placed(cv::Point3d(floor[0] / floor[2], floor[1] / floor[2], height));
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
  return placed(cv::Point3d(at[0], at[1], height));
}

PairPose pairPose(const cv::Point3d& red, const cv::Point3d& green)
{
  PairPose pose;
  // Halved first: the sum of two large places would overflow.
  pose.x = red.x / 2.0 + green.x / 2.0;
  pose.y = red.y / 2.0 + green.y / 2.0;
  pose.theta = std::atan2(green.y - red.y, green.x - red.x);
  // atan2 gives -pi for a direction along -x from below: the same direction
  // is pi in (-pi, pi].
  if (pose.theta <= -M_PI)
    pose.theta = M_PI;
  return pose;
}

}  // namespace tandrik
