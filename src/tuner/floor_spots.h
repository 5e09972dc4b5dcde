// Measuring the floor without a calibration: spots where a marker was seen
// (its centre in the frame's pixels) and where it stands (measured, in
// metres in the floor frame), and the homography from the image to the
// floor that fits them best, with each spot's error and the spots that do
// not fit the rest.
#ifndef TANDRIK_FLOOR_SPOTS_H
#define TANDRIK_FLOOR_SPOTS_H

#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

namespace tandrik {

struct FloorSpot
{
  cv::Point2d pixel;  // the marker's centre, as the camera gives the frame
  cv::Point2d place;  // where it stands, metres in the floor frame
};

// Why `spot` cannot join `spots`, or "": a spot less than a centimetre from
// another, or on a line with two others (within a centimetre), adds nothing
// a homography can use.
std::string spotProblem(const std::vector<FloorSpot>& spots, const FloorSpot& spot);

struct FloorFit
{
  bool found = false;
  std::string why;             // when not found
  cv::Matx33d imageToFloor;    // normalised to 1 or -1 in its last entry, w > 0 on the spots
  std::vector<double> errors;  // metres, each spot's distance from where the fit puts it
  double largest = 0.0;        // the largest of them
  std::vector<bool> outliers;  // spots that do not fit the rest
};

// The homography from at least four spots, least squares over them all
// (OpenCV's findHomography without a robust method: every spot counts, so
// that its error shows). A spot is flagged when its error is above 2 cm and
// above three times the median of the others'.
FloorFit fitFloor(const std::vector<FloorSpot>& spots);

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_SPOTS_H
