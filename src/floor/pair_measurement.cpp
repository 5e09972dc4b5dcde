// The pair measured from its placed markers (see pair_measurement.h).
#include "floor/pair_measurement.h"

#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

namespace {

cv::Point2d onPlane(const FloorPlace& place)
{
  return cv::Point2d(place.point.x, place.point.y);
}

}  // namespace

std::optional<PairMeasurement> measurePlacedPair(const FloorPlace& red, const cv::Point2d& redPixel,
                                                 const FloorPlace& green, const cv::Point2d& greenPixel,
                                                 const cv::Matx33d* imageToFloor, const PixelsToFloor& toFloor,
                                                 double pixelSigma, double floorSigma)
{
  const std::vector<cv::Point2d> pixels = {redPixel, greenPixel};
  std::vector<cv::Matx22d> jacobians;
  if (imageToFloor)
    jacobians = {homographyJacobian(*imageToFloor, pixels[0]), homographyJacobian(*imageToFloor, pixels[1])};
  else if (!toFloor || !numericalJacobians(toFloor, pixels, jacobians))
    return std::nullopt;  // a neighbouring pixel beyond the horizon
  const FloorPlace* places[2] = {&red, &green};
  MarkerOnFloor markers[2];
  for (int i = 0; i < 2; ++i)
  {
    markers[i].point = onPlane(*places[i]);
    markers[i].covariance = markerCovariance(jacobians[i], pixelSigma, floorSigma);
  }
  const PairMeasurement measured = measurePair(markers[0], markers[1]);
  // Places far enough to overflow their covariance (cv::checkRange: no
  // infinity, no NaN) measure nothing.
  if (cv::checkRange(measured.covariance))
    return measured;
  return std::nullopt;
}

}  // namespace tandrik
