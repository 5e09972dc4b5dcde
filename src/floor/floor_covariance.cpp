// A marker's and the pair's covariance on the floor (see floor_covariance.h).
#include "floor/floor_covariance.h"

#include <algorithm>
#include <cmath>

namespace tandrik {

namespace {

// The planar block's rows and columns in the 6x6 form: x, y and rotZ.
constexpr int PLANAR_INDEX[3] = {0, 1, 5};
constexpr int UNMEASURED_INDEX[3] = {2, 3, 4};

cv::Point3d onFloor(const cv::Point2d& point)
{
  return cv::Point3d(point.x, point.y, 0.0);
}

// Markers on one spot give a place but no heading: its variance is that of
// something not measured, and the spacing's that of either axis.
PairMeasurement coincidingPair(const MarkerOnFloor& red, const MarkerOnFloor& green)
{
  const cv::Matx22d sum = red.covariance + green.covariance;
  PairMeasurement m;
  m.pose = pairPose(onFloor(red.point), onFloor(green.point));
  // The midpoint is half the sum of two independent places, so its covariance is a quarter of
  // their sum: 4e-6 m^2 for each marker gives 2e-6.
  m.covariance = cv::Matx33d(0.25 * sum(0, 0), 0.25 * sum(0, 1), 0.0,
                             0.25 * sum(1, 0), 0.25 * sum(1, 1), 0.0,
                             0.0, 0.0, UNMEASURED_VARIANCE);
  // There is no direction to project the errors on, so the larger axis variance is taken; spacing
  // keeps its default 0.
  m.spacingVariance = std::max(sum(0, 0), sum(1, 1));
  return m;
}

// One column of a Jacobian by central differences: the places `step`
// pixels ahead of and behind a pixel along image axis `axis`.
void setSlope(cv::Matx22d& jacobian, int axis, const cv::Point2d& ahead, const cv::Point2d& behind, double step)
{
  const cv::Point2d slope = (ahead - behind) / (2.0 * step);
  jacobian(0, axis) = slope.x;
  jacobian(1, axis) = slope.y;
}

}  // namespace

cv::Matx22d homographyJacobian(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel)
{
  const cv::Matx33d& H = imageToFloor;
  const cv::Vec3d projected = H * cv::Vec3d(pixel.x, pixel.y, 1.0);
  // For a last row of (0, 0, 1), w is 1 and the Jacobian is H's upper-left 2x2 block at every
  // pixel.
  const double w = projected[2];
  const double x = projected[0] / w;
  const double y = projected[1] / w;
  // The quotient rule on x = X / W and y = Y / W.
  return cv::Matx22d((H(0, 0) - x * H(2, 0)) / w, (H(0, 1) - x * H(2, 1)) / w,
                     (H(1, 0) - y * H(2, 0)) / w, (H(1, 1) - y * H(2, 1)) / w);
}

bool numericalJacobian(const PixelToFloor& toFloor, const cv::Point2d& pixel, cv::Matx22d& jacobian,
                       double step)
{
  const cv::Point2d along[2] = {cv::Point2d(step, 0.0), cv::Point2d(0.0, step)};
  for (int axis = 0; axis < 2; ++axis)
  {
    cv::Point2d ahead, behind;
    if (!toFloor(pixel + along[axis], ahead) || !toFloor(pixel - along[axis], behind))
      return false;
    setSlope(jacobian, axis, ahead, behind, step);
  }
  return true;
}

bool numericalJacobians(const PixelsToFloor& toFloor, const std::vector<cv::Point2d>& pixels,
                        std::vector<cv::Matx22d>& jacobians, double step)
{
  jacobians.clear();
  if (pixels.empty())
    return true;
  // Each pixel's neighbours in the order numericalJacobian takes them:
  // ahead and behind along the columns, then along the rows.
  const cv::Point2d along[2] = {cv::Point2d(step, 0.0), cv::Point2d(0.0, step)};
  std::vector<cv::Point2d> neighbours;
  neighbours.reserve(4 * pixels.size());
  for (const cv::Point2d& pixel : pixels)
    for (const cv::Point2d& offset : along)
    {
      neighbours.push_back(pixel + offset);
      neighbours.push_back(pixel - offset);
    }
  std::vector<cv::Point2d> places;
  std::vector<bool> found;
  toFloor(neighbours, places, found);
  if (places.size() != neighbours.size() || found.size() != neighbours.size() ||
      std::find(found.begin(), found.end(), false) != found.end())
    return false;
  jacobians.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int axis = 0; axis < 2; ++axis)
      setSlope(jacobians[i], axis, places[4 * i + 2 * axis], places[4 * i + 2 * axis + 1], step);
  return true;
}

cv::Matx22d markerCovariance(const cv::Matx22d& jacobian, double pixelSigma, double floorSigma)
{
  // With 0.5 px, a Jacobian of 0.002 m/px on the diagonal and 0.001 m on the floor, each variance
  // is 1e-6 + 1e-6 = 2e-6 m^2.
  return pixelSigma * pixelSigma * jacobian * jacobian.t() + floorSigma * floorSigma * cv::Matx22d::eye();
}

PairMeasurement measurePair(const MarkerOnFloor& red, const MarkerOnFloor& green)
{
  const cv::Vec2d d(green.point.x - red.point.x, green.point.y - red.point.y);
  const double spacing2 = d.dot(d);
  // Keeps the divisions below from a zero; the negated test sends NaN this way too.
  if (!(spacing2 > 0.0))
    return coincidingPair(red, green);
  // Markers 0.2 m apart along x give g = (0, 5): 1 mm of sideways error in one turns the heading
  // by 5 mrad.
  const cv::Vec2d g = cv::Vec2d(-d[1], d[0]) / spacing2;
  const cv::Vec2d u = d / std::sqrt(spacing2);
  const cv::Matx22d sum = red.covariance + green.covariance;
  // Both markers move the midpoint alike but turn the heading opposite ways, hence the difference:
  // equal covariances cancel to zero.
  const cv::Vec2d cross = 0.5 * (green.covariance * g - red.covariance * g);

  PairMeasurement m;
  m.pose = pairPose(onFloor(red.point), onFloor(green.point));
  const cv::Matx22d midpoint = 0.25 * sum;
  m.covariance = cv::Matx33d(midpoint(0, 0), midpoint(0, 1), cross[0],
                             midpoint(1, 0), midpoint(1, 1), cross[1],
                             cross[0], cross[1], g.dot(sum * g));
  m.spacing = std::sqrt(spacing2);
  // To first order only errors along the line between the markers change their distance.
  m.spacingVariance = u.dot(sum * u);
  return m;
}

std::array<double, 36> planarCovariance6(const cv::Matx33d& covariance)
{
  // Starts at zero, which leaves z, rotX and rotY uncorrelated with everything.
  std::array<double, 36> full{};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      full[static_cast<size_t>(PLANAR_INDEX[row] * 6 + PLANAR_INDEX[col])] = covariance(row, col);
  // In a row-major 6x6, i * 7 is the diagonal: 14, 21 and 28 here.
  for (const int i : UNMEASURED_INDEX)
    full[static_cast<size_t>(i * 7)] = UNMEASURED_VARIANCE;
  for (size_t i = 0; i < 6; ++i)
    full[i * 7] = std::max(full[i * 7], MIN_VARIANCE);
  return full;
}

}  // namespace tandrik
