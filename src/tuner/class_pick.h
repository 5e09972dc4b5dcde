// A colour class's ranges from a click: the hue, saturation and value
// ranges around the clicked pixel's colour that make the region under the
// click one blob of the class, as the detection core lists a class's blobs.
// The listing is the finder's own, so what is picked here is found there.
#ifndef TANDRIK_TUNER_CLASS_PICK_H
#define TANDRIK_TUNER_CLASS_PICK_H

#include <string>

#include <opencv2/core.hpp>

#include "detection/blob_list.h"
#include "detection/colour_classes.h"

namespace tandrik {

struct ClassPickResult
{
  bool picked = false;
  HsvClass colour;  // the class asked for, with its ranges set from the click
  std::string why;     // when not picked: why nothing could be taken
};

// Of the boxes around the colour of the pixel at `click` (inside `bgr`, an
// 8-bit BGR frame) that the listing keeps the click's blob by (its area
// within `bounds`, among the largest it lists) and that stand it out (they
// take at most a tenth of the pixels just around its box), the middle one
// of the first stretch over which that blob stays much the same size: the
// marker whole and alone, and light that shifts its colour either way
// keeps it so. The hue range wraps through 0 where the box reaches past it.
// A pixel too grey to carry a hue (saturation below 40) is refused unless
// `colour` is a grey class (its saturation MAX at most 100). `colour` is the
// class as in force; its ranges are replaced.
ClassPickResult pickClass(const cv::Mat& bgr, cv::Point click, const HsvClass& colour,
                          const BlobListBounds& bounds);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_CLASS_PICK_H
