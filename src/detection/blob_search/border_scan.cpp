// The border scan: a raster scan of the plane that follows each outermost
// border it meets (see border_scan.h).
#include "detection/blob_search/border_scan.h"

#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/outer_scan.h"

namespace tandrik {

namespace blobsearch {

bool scanBorders(cv::Mat& framed, double stopArea, int contourBudget, LargestBlob& largest,
                 int* rowsScanned)
{
  int contours = 0;
  bool overBudget = false;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(framed.step);
  const int stoppedIn = scanOuterBorders(framed, 1, framed.rows - 1,
                                         [&](Pixel* start, cv::Point pt)
                                         {
                                           if (++contours > contourBudget)
                                           {
                                             overBudget = true;
                                             return false;
                                           }
                                           const double area = contourArea(
                                               followOuterBorder<false>(start, step, pt, nullptr));
                                           // The library lists the contours last found first, and the
                                           // first of the largest wins: here, the last.
                                           if (area > 0.0 && area >= largest.area)
                                             largest = LargestBlob{true, area, pt + cv::Point(1, 1)};
                                           return largest.area < stopArea;
                                         });
  if (overBudget && rowsScanned != nullptr)
    *rowsScanned = stoppedIn;
  return !overBudget;
}

}  // namespace blobsearch
}  // namespace tandrik
