// The pair measured from its two markers as placed on the floor: its pose
// with its covariance, each marker's from the pixel noise carried through
// the pixel-to-floor map's Jacobian at the marker's pixel.
#ifndef TANDRIK_PAIR_MEASUREMENT_H
#define TANDRIK_PAIR_MEASUREMENT_H

#include <optional>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"

namespace tandrik {

// The pair's pose as measured from `red` and `green`, placed from
// `redPixel` and `greenPixel`, with its covariance from each marker's
// Jacobian, through the homography `imageToFloor` when given, else by
// central differences of `toFloor`, and from `pixelSigma` and `floorSigma`
// as markerCovariance takes them. None when a Jacobian cannot be had (a
// neighbouring pixel beyond the horizon), or when the covariance is not
// finite.
std::optional<PairMeasurement> measurePlacedPair(const FloorPlace& red, const cv::Point2d& redPixel,
                                                 const FloorPlace& green, const cv::Point2d& greenPixel,
                                                 const cv::Matx33d* imageToFloor, const PixelsToFloor& toFloor,
                                                 double pixelSigma, double floorSigma);

}  // namespace tandrik

#endif  // TANDRIK_PAIR_MEASUREMENT_H
