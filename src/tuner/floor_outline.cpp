// What the camera sees of the floor (see floor_outline.h).
#include "tuner/floor_outline.h"

#include <utility>

#include "floor/floor_geometry.h"

namespace tandrik {

namespace {

nlohmann::json outlineOf(const std::vector<FloorPlace>& places)
{
  nlohmann::json outline = nlohmann::json::array();
  for (const FloorPlace& place : places)
    if (place.found)
      outline.push_back({place.point.x, place.point.y});
  return outline;
}

}  // namespace

std::vector<cv::Point2d> borderPixels(int columns, int rows)
{
  const double left = -0.5, top = -0.5, right = columns - 0.5, bottom = rows - 0.5;
  const std::pair<cv::Point2d, cv::Point2d> edges[] = {{{left, top}, {right, top}},
                                                       {{right, top}, {right, bottom}},
                                                       {{right, bottom}, {left, bottom}},
                                                       {{left, bottom}, {left, top}}};
  std::vector<cv::Point2d> pixels;
  pixels.reserve(4 * OUTLINE_STEPS);
  for (const auto& [from, to] : edges)
    for (int i = 0; i < OUTLINE_STEPS; ++i)
      pixels.push_back(from + (to - from) * (static_cast<double>(i) / OUTLINE_STEPS));
  return pixels;
}

nlohmann::json floorOutline(const cv::Matx33d& imageToFloor, int columns, int rows)
{
  std::vector<FloorPlace> places;
  for (const cv::Point2d& pixel : borderPixels(columns, rows))
    places.push_back(placeByHomography(imageToFloor, pixel, 0.0));
  return outlineOf(places);
}

nlohmann::json floorOutline(const CameraGeometry& camera, const CameraPose& pose)
{
  const cv::Size frame = camera.frameSize();
  // One call for the whole border: the lens is undone for all its pixels
  // together, so that its edges curve as the lens bends them.
  return outlineOf(placeThroughCamera(camera, pose, borderPixels(frame.width, frame.height), 0.0));
}

}  // namespace tandrik
