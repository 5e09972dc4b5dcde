// The border scan: a raster scan of the plane that follows each outermost
// border it meets (see border_scan.h).
#include "detection/blob_search/border_scan.h"

#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/next_change.h"

namespace tandrik {

namespace blobsearch {

bool scanBorders(cv::Mat& framed, double stopArea, int contourBudget, LargestBlob& largest,
                 int* rowsScanned)
{
  int contours = 0;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(framed.step);
  const int width = framed.cols - 1;
  for (int y = 1; y < framed.rows - 1; ++y)
  {
    Pixel* row = framed.ptr<Pixel>(y);
    // The last border mark met at a change of pixel value in this row.
    int lnbd = 0;
    int prev = 0;
    int x = 1;
    for (;;)
    {
      x = nextChange(row, x, width, prev);
      if (x >= width)
        break;
      const int p = row[x];

      bool startsOuterContour = prev == 0 && p == 1;
      if (p == 0 && prev == BORDER_MARK)
        lnbd = x - 1;  // leaving a marked pixel into a hole
      // Holes are not followed, nor the outer borders of blobs that lie
      // inside another's outer border.
      if (startsOuterContour && row[lnbd] > 0)
        startsOuterContour = false;

      if (startsOuterContour)
      {
        if (++contours > contourBudget)
        {
          if (rowsScanned != nullptr)
            *rowsScanned = y;
          return false;
        }
        const double area = contourArea(followOuterBorder<false>(row + x, step, cv::Point(x - 1, y - 1), nullptr));
        // The library lists the contours last found first, and the first
        // of the largest wins: here, the last.
        if (area > 0.0 && area >= largest.area)
          largest = LargestBlob{true, area, cv::Point(x, y)};
        if (largest.area >= stopArea)
          return true;
        prev = row[x];
        ++x;
        continue;
      }
      prev = p;
      if ((prev & -2) != 0)
        lnbd = x;
      ++x;
    }
  }
  return true;
}

}  // namespace blobsearch
}  // namespace tandrik
