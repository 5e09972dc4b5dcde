// The planes of named colour classes of a BGR frame, made in one pass
// straight from its pixels: the same planes as thresholding the library's
// BGR to HSV conversion would give, without making the HSV frame.
#ifndef TANDRIK_CLASS_PLANES_H
#define TANDRIK_CLASS_PLANES_H

#include <vector>

#include <opencv2/core.hpp>

#include "detection/colour_classes.h"

namespace tandrik {

class TaskThreads;

// planes[i] receives 1 where the pixel's hue, saturation and value, exactly
// as cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV) gives them, lie in
// classes[i], and 0 elsewhere. `bgr` is 8-bit with three channels; there is
// one plane a class, each 8-bit with one channel and of the frame's size
// (they may be views into larger matrices; checked). The work is shared out
// among `threads`, or without them the library's.
void bgrClassPlanes(const cv::Mat& bgr, std::vector<cv::Mat>& planes, const ColourClasses& classes,
                    TaskThreads* threads = nullptr);

}  // namespace tandrik

#endif  // TANDRIK_CLASS_PLANES_H
