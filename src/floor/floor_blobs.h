// Every blob of a frame placed on the floor: its centroid's place, with the
// 2x2 covariance of that place, as the pair's markers are placed, for the
// robots' markers to be chosen among.
#ifndef TANDRIK_FLOOR_BLOBS_H
#define TANDRIK_FLOOR_BLOBS_H

#include <cstddef>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "detection/blob_list.h"
#include "floor/floor_covariance.h"

namespace tandrik {

// A frame's blobs as the detection lists them: one list a colour class, in
// the classes' order.
using ClassBlobs = std::vector<std::vector<ContourBlob>>;

struct FloorBlob
{
  std::size_t colour = 0;  // its class's place among the classes
  std::size_t index = 0;   // its place in its class's list
  ContourBlob blob{};             // as listed, in pixels
  MarkerOnFloor marker;    // its centroid on the floor, with that place's covariance
};

// Each blob's centroid through `imageToFloor` (facing the floor, as
// homographyFacingTheFloor gives it), its covariance through the map's
// Jacobian in closed form: `pixelSigma` (px) and `floorSigma` (m) as
// markerCovariance takes them. A blob beyond the horizon, or whose place or
// covariance is not finite, is left out.
std::vector<FloorBlob> placeBlobsByHomography(const ClassBlobs& blobs, const cv::Matx33d& imageToFloor,
                                              double pixelSigma, double floorSigma);

// The same through any mapping (a calibrated camera and tf), the Jacobians
// by central differences: the centroids in one call of `toFloor`, their
// neighbours in another. A blob that has no place, or a neighbour without
// one, is left out.
std::vector<FloorBlob> placeBlobsThrough(const ClassBlobs& blobs, const PixelsToFloor& toFloor, double pixelSigma,
                                         double floorSigma);

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_BLOBS_H
