// The two marker planes of a BGR frame, thresholded straight from its pixels:
// the same planes as the hue and saturation of the library's BGR to HSV
// conversion would give, without making the HSV frame.
#ifndef TANDRIK_MARKER_PLANES_H
#define TANDRIK_MARKER_PLANES_H

#include <opencv2/core.hpp>

#include "detection/detection_settings.h"

namespace tandrik {

class TaskThreads;

// `green` receives 1 where the pixel's hue lies in the green band and 0
// elsewhere, `red` 1 where its saturation reaches the red threshold: the hue
// and saturation exactly as cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV) gives
// them. `bgr` is 8-bit with three channels; both planes have its size and
// are 8-bit with one channel (they may be views into larger matrices). The
// work is shared out among `threads`, or without them the library's.
void bgrMarkerPlanes(const cv::Mat& bgr, cv::Mat& green, cv::Mat& red,
                     const DetectionSettings& settings, TaskThreads* threads = nullptr);

// The hue and saturation of one BGR pixel, as the library's conversion
// computes them in integers (the planes' answer wherever a shortcut cannot
// decide).
struct HueSaturation
{
  int hue, saturation;
};
HueSaturation hueSaturation(int blue, int green, int red);

}  // namespace tandrik

#endif  // TANDRIK_MARKER_PLANES_H
