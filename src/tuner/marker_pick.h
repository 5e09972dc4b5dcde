// Thresholds from a click: the hue band of the green marker, or the
// saturation threshold of the red one, that makes the blob under a clicked
// pixel the blob the finder selects as that marker. Detection is the
// finder's own, so what is picked here is what the finder will find.
#ifndef TANDRIK_TUNER_MARKER_PICK_H
#define TANDRIK_TUNER_MARKER_PICK_H

#include <string>

#include <opencv2/core.hpp>

#include "detection/detection_settings.h"

namespace tandrik {

enum class PickedMarker
{
  Green,
  Red,
};

struct PickResult
{
  bool picked = false;
  DetectionSettings settings;  // `current` with the marker's threshold changed
  std::string why;             // when not picked: why nothing could be taken
};

// The hue, saturation and value of one pixel of an 8-bit BGR frame, as the
// library's conversion gives them.
struct PixelHsv
{
  int hue, saturation, value;
};
PixelHsv pixelHsv(const cv::Mat& bgr, cv::Point at);

// Of all the thresholds that make the blob under `click` (inside `bgr`, an
// 8-bit BGR frame) the selected `marker`, the one in the middle, so that
// light that shifts the marker's colour either way keeps it found; the other
// settings stay as in `current`.
PickResult pickMarker(const cv::Mat& bgr, cv::Point click, PickedMarker marker,
                      const DetectionSettings& current);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_MARKER_PICK_H
