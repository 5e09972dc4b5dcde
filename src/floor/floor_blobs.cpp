// Placing a frame's blobs on the floor (see floor_blobs.h).
#include "floor/floor_blobs.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "floor/floor_geometry.h"

namespace tandrik {

namespace {

// A covariance that the assignment can invert and the tracker use: every
// entry finite (cv::checkRange), as the pair's measurement is checked.
bool usable(const MarkerOnFloor& marker)
{
  return std::isfinite(marker.point.x) && std::isfinite(marker.point.y) && cv::checkRange(marker.covariance);
}

FloorBlob floorBlob(std::size_t colour, std::size_t index, const ContourBlob& blob)
{
  FloorBlob placed;
  placed.colour = colour;
  placed.index = index;
  placed.blob = blob;
  return placed;
}

// Whether one blob's neighbours all have places, its Jacobian in `jacobian`:
// for a batch in which some blob's neighbour had none.
bool jacobianAlone(const PixelsToFloor& toFloor, const cv::Point2d& pixel, cv::Matx22d& jacobian)
{
  std::vector<cv::Matx22d> one;
  if (!numericalJacobians(toFloor, {pixel}, one))
    return false;
  jacobian = one[0];
  return true;
}

}  // namespace

std::vector<FloorBlob> placeBlobsByHomography(const ClassBlobs& blobs, const cv::Matx33d& imageToFloor,
                                              double pixelSigma, double floorSigma)
{
  std::vector<FloorBlob> placed;
  for (std::size_t colour = 0; colour < blobs.size(); ++colour)
    for (std::size_t index = 0; index < blobs[colour].size(); ++index)
    {
      const ContourBlob& blob = blobs[colour][index];
      const FloorPlace place = placeByHomography(imageToFloor, blob.centroid, 0.0);
      if (!place.found)
        continue;
      FloorBlob one = floorBlob(colour, index, blob);
      one.marker.point = cv::Point2d(place.point.x, place.point.y);
      one.marker.covariance =
          markerCovariance(homographyJacobian(imageToFloor, blob.centroid), pixelSigma, floorSigma);
      if (usable(one.marker))
        placed.push_back(one);
    }
  return placed;
}

std::vector<FloorBlob> placeBlobsThrough(const ClassBlobs& blobs, const PixelsToFloor& toFloor, double pixelSigma,
                                         double floorSigma)
{
  std::vector<FloorBlob> all;
  std::vector<cv::Point2d> pixels;
  for (std::size_t colour = 0; colour < blobs.size(); ++colour)
    for (std::size_t index = 0; index < blobs[colour].size(); ++index)
    {
      all.push_back(floorBlob(colour, index, blobs[colour][index]));
      pixels.push_back(blobs[colour][index].centroid);
    }
  std::vector<FloorBlob> placed;
  if (pixels.empty())
    return placed;
  std::vector<cv::Point2d> floor;
  std::vector<bool> found;
  toFloor(pixels, floor, found);
  std::vector<cv::Matx22d> jacobians;
  // One blob at the horizon fails the whole batch: the rest one by one.
  const bool batch = numericalJacobians(toFloor, pixels, jacobians);
  for (std::size_t i = 0; i < all.size(); ++i)
  {
    if (!found[i])
      continue;
    cv::Matx22d jacobian;
    if (batch)
      jacobian = jacobians[i];
    else if (!jacobianAlone(toFloor, pixels[i], jacobian))
      continue;
    all[i].marker.point = floor[i];
    all[i].marker.covariance = markerCovariance(jacobian, pixelSigma, floorSigma);
    if (usable(all[i].marker))
      placed.push_back(all[i]);
  }
  return placed;
}

}  // namespace tandrik
