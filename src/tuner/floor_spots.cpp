// Measuring the floor from spots (see floor_spots.h).
#include "tuner/floor_spots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "floor/floor_geometry.h"

namespace tandrik {

namespace {

// Fits the homography from image pixels to floor metres and tells which spots disagree with the
// rest. spotProblem judges one new spot against a list and changes nothing, so adding it is up to
// the caller. fitFloor takes a whole list, fits it, then sends each pixel back through the fit to
// get that spot's error. Nothing is kept between calls.
constexpr double SAME_PLACE = 0.01;     // metres
constexpr double ON_A_LINE = 0.01;      // metres from the line through two others
constexpr double OUTLIER_FLOOR = 0.02;  // metres: an error below this is never flagged
constexpr double OUTLIER_RATIO = 3.0;   // times the median of the other spots' errors

// The cross product over the length of a to b is the height of p above the line, which runs on
// past both points. The two must differ, or the division is by zero.
double distanceToLine(const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b)
{
  const cv::Point2d along = b - a;
  return std::abs(along.cross(p - a)) / std::hypot(along.x, along.y);
}

std::string placeText(const cv::Point2d& place)
{
  char text[64];
  std::snprintf(text, sizeof(text), "(%.2f, %.2f)", place.x, place.y);
  return text;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: 1, 2,
// 3, 4 gives 3.
double median(std::vector<double> values)
{
  if (values.empty())
    return 0.0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  return values[middle];
}

}  // namespace

std::string spotProblem(const std::vector<FloorSpot>& spots, const FloorSpot& spot)
{
  for (const FloorSpot& other : spots)
    if (std::hypot(other.place.x - spot.place.x, other.place.y - spot.place.y) < SAME_PLACE)
      return "a spot at " + placeText(other.place) + " is already there";
  for (size_t i = 0; i < spots.size(); ++i)
    for (size_t j = i + 1; j < spots.size(); ++j)
      if (distanceToLine(spot.place, spots[i].place, spots[j].place) < ON_A_LINE)
        return "it lies on a line with the spots at " + placeText(spots[i].place) + " and " +
               placeText(spots[j].place) + ": put it off that line";
  return "";
}

FloorFit fitFloor(const std::vector<FloorSpot>& spots)
{
  FloorFit fit;
  if (spots.size() < 4)
  {
    fit.why = "four spots are needed, " + std::to_string(spots.size()) + " measured";
    return fit;
  }
  std::vector<cv::Point2d> pixels, places;
  for (const FloorSpot& spot : spots)
  {
    pixels.push_back(spot.pixel);
    places.push_back(spot.place);
  }
  // Four spots, no three in line, are met exactly, so errors start to tell something with the
  // fifth.
  const cv::Mat found = cv::findHomography(pixels, places, 0);
  if (found.empty() || std::abs(found.at<double>(2, 2)) < 1e-12)
  {
    fit.why = "the spots give no homography: the marker was seen at the same pixels for different places";
    return fit;
  }
  // Signed as the node signs it, w > 0 on the floor, the spots being where
  // the marker was seen on it.
  fit.imageToFloor =
      homographyFacingTheFloor(cv::Matx33d(found) * (1.0 / std::abs(found.at<double>(2, 2))), pixels);
  for (const FloorSpot& spot : spots)
  {
    // A pixel that cannot be placed still gets an entry, so errors stays in step with spots.
    const FloorPlace placed = placeByHomography(fit.imageToFloor, spot.pixel, 0.0);
    fit.errors.push_back(placed.found ? std::hypot(placed.point.x - spot.place.x, placed.point.y - spot.place.y)
                                      : INFINITY);
  }
  fit.largest = *std::max_element(fit.errors.begin(), fit.errors.end());
  for (size_t i = 0; i < spots.size(); ++i)
  {
    // The spot's own error is left out, so that a bad one cannot raise the median it is held
    // against. With errors 0.01, 0.01, 0.012 and 0.05, the last exceeds both 0.02 and 3 * 0.01 and
    // is flagged.
    std::vector<double> others = fit.errors;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    fit.outliers.push_back(fit.errors[i] > OUTLIER_FLOOR && fit.errors[i] > OUTLIER_RATIO * median(others));
  }
  fit.found = true;
  return fit;
}

}  // namespace tandrik
