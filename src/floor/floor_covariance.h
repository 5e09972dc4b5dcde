// How far to trust a place on the floor: a marker's 2x2 covariance from the
// pixel noise carried through the pixel-to-floor mapping's Jacobian, the
// pair's 3x3 pose covariance from its two markers', and the 6x6 row-major
// (x, y, z, rotX, rotY, rotZ) form that ROS pose messages carry. Floor frame
// metres and radians (REP 103).
#ifndef TANDRIK_FLOOR_COVARIANCE_H
#define TANDRIK_FLOOR_COVARIANCE_H

#include <array>
#include <functional>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "floor/floor_geometry.h"

namespace tandrik {

// The smallest variance reported (m^2, rad^2): a fuser such as
// robot_localization raises anything below it to it anyway, and reads it as
// near-total trust; zero would claim more than that.
inline constexpr double MIN_VARIANCE = 1e-9;

// The variance given to z, roll and pitch, which the floor does not measure
// (m^2, rad^2): large enough that a fuser learns nothing from them, small
// enough to stay well inside a double's precision in its matrix algebra.
inline constexpr double UNMEASURED_VARIANCE = 1e6;

// Maps a pixel (column, row) to a place (x, y) on the floor; false where it
// has none (beyond the horizon).
using PixelToFloor = std::function<bool(const cv::Point2d& pixel, cv::Point2d& floor)>;

// The Jacobian d(x, y)/d(column, row) of the homography's mapping at
// `pixel`. With (X, Y, W) = H (u, v, 1): x = X / W, so
// dx/du = (H00 - x H20) / W and alike. Needs W > 0 (the pixel on the floor).
cv::Matx22d homographyJacobian(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel);

// The Jacobian of any mapping by central differences, (f(p + h) - f(p - h)) / 2h
// along each pixel axis, `step` pixels either side: for a calibrated camera,
// whose lens is undone by an iteration that has no closed-form derivative.
// False if any of the four neighbours has no place on the floor.
bool numericalJacobian(const PixelToFloor& toFloor, const cv::Point2d& pixel, cv::Matx22d& jacobian,
                       double step = 1.0);

// Maps many pixels at once: floor[i] for pixels[i], found[i] false where it
// has none. For a mapping whose every call pays a set-up (the lens undone by
// OpenCV's undistortPoints), one call for a whole batch.
using PixelsToFloor = std::function<void(const std::vector<cv::Point2d>& pixels, std::vector<cv::Point2d>& floor,
                                         std::vector<bool>& found)>;

// numericalJacobian at each of `pixels`, their neighbours all mapped in one
// call of `toFloor`: the same differences, and so the same Jacobians. False
// if any neighbour has no place on the floor.
bool numericalJacobians(const PixelsToFloor& toFloor, const std::vector<cv::Point2d>& pixels,
                        std::vector<cv::Matx22d>& jacobians, double step = 1.0);

// A marker's place covariance, sigma^2 J J^T + f^2 I: `pixelSigma` (px, each
// image axis, independent) carried to the floor through `jacobian`, and
// `floorSigma` (m), what calibration and height errors add on the floor.
cv::Matx22d markerCovariance(const cv::Matx22d& jacobian, double pixelSigma, double floorSigma);

// A marker on the floor with its place's covariance.
struct MarkerOnFloor
{
  cv::Point2d point;
  cv::Matx22d covariance;
};

// The pair's measured pose (as pairPose places it) with its covariance over
// (x, y, theta), and the markers' distance apart with that distance's
// variance, for a check against the known marker spacing.
struct PairMeasurement
{
  PairPose pose;
  cv::Matx33d covariance;
  double spacing = 0.0;
  double spacingVariance = 0.0;
};

// The pose and its covariance, to first order in the markers' errors:
// midpoint (Sr + Sg) / 4; heading g^T (Sr + Sg) g with g = (-dy, dx) / |d|^2,
// the gradient of atan2(dy, dx) for d from red to green; cross terms
// (Sg - Sr) g / 2. The spacing |d| has variance u^T (Sr + Sg) u, u = d / |d|.
// Markers on one spot have no heading: its variance is UNMEASURED_VARIANCE.
PairMeasurement measurePair(const MarkerOnFloor& red, const MarkerOnFloor& green);

// A planar covariance over (x, y, yaw), of a pose or of a twist, as a ROS
// 6x6 row-major covariance over (x, y, z, rotX, rotY, rotZ): z, rotX and
// rotY UNMEASURED_VARIANCE and uncorrelated; every variance at least
// MIN_VARIANCE (raising a diagonal keeps the matrix positive semi-definite).
std::array<double, 36> planarCovariance6(const cv::Matx33d& covariance);

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_COVARIANCE_H
