// What the camera sees of the floor, as the tuner's plan draws it: the
// image's border walked in steps and carried onto the floor, through a
// homography or along a calibrated camera's rays, the lens and all.
#ifndef TANDRIK_TUNER_FLOOR_OUTLINE_H
#define TANDRIK_TUNER_FLOOR_OUTLINE_H

#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "floor/camera_geometry.h"

namespace tandrik {

// Points along the outer edge of a `columns` x `rows` image, clockwise from
// its top-left corner, each edge in OUTLINE_STEPS steps. A pixel's centre
// is at its column and row, so the edge runs half a pixel outside them.
constexpr int OUTLINE_STEPS = 16;
std::vector<cv::Point2d> borderPixels(int columns, int rows);

// [[x, y], ...]: where the border of a `columns` x `rows` image meets the
// floor through `imageToFloor`, the points beyond its horizon left out.
nlohmann::json floorOutline(const cv::Matx33d& imageToFloor, int columns, int rows);

// The same for a calibrated camera at `pose`: the border of its frames cast
// along its rays onto the floor's plane (z = 0), the points whose rays pass
// above the horizon left out.
nlohmann::json floorOutline(const CameraGeometry& camera, const CameraPose& pose);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_FLOOR_OUTLINE_H
