// Where the markers stand on the floor: the settings of the floor output,
// which is off while no floor frame is named.
#ifndef TANDRIK_FLOOR_SETTINGS_H
#define TANDRIK_FLOOR_SETTINGS_H

#include <string>

#include <opencv2/core/matx.hpp>

#include "floor/pair_tracker.h"

namespace tandrik {

struct FloorSettings
{
  std::string frame;          // the floor frame; empty: no floor output
  double markerHeight = 0.0;  // metres: the plane of the markers' centres in the floor frame
  double tfTimeout = 0.05;    // seconds to wait for the camera's transform at a frame's stamp
  std::string pairFrame;      // the pair's tf frame; empty: none broadcast
  // Pixels (column, row, 1) to floor metres (x, y, w); without it, the
  // camera's calibration and tf.
  bool hasHomography = false;
  cv::Matx33d homography = cv::Matx33d::eye();
  // How far a place on the floor is trusted: the standard deviation of a
  // marker's centre in the image (px, each axis), and what calibration and
  // height errors add on the floor (m).
  double pixelSigma = 0.5;
  double floorSigma = 0.0;
  // The pair followed through time (needs both frames); its filter's settings.
  bool track = false;
  TrackerSettings tracker;
  // false: the pair's pose is not broadcast on tf (a fuser that publishes it).
  bool pairTf = true;

  bool enabled() const { return !frame.empty(); }
};

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_SETTINGS_H
