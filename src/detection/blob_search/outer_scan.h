// Internal to the blob search: the raster scan of the library's contour
// search in its outermost-contours mode, which meets each outermost border
// at its first pixel. The border scan follows each border it meets to
// measure it, the blob list to list it.
#ifndef TANDRIK_BLOB_SEARCH_OUTER_SCAN_H
#define TANDRIK_BLOB_SEARCH_OUTER_SCAN_H

#include <opencv2/core.hpp>

#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/next_change.h"

namespace tandrik {

namespace blobsearch {

// Scans rows `firstRow` to `endRow` (not included) of `framed` as the
// library's contour search does, with the same test for a border that starts
// a new outermost contour: a blob in a hole of another is passed over.
// At each such border's first pixel, calls onBorder(its pixel, its
// coordinates in the plane), which follows the border and so leaves the
// marks the scan goes by; it returns whether to go on. Returns the row the
// scan stopped in, or `endRow`.
template <typename OnBorder>
[[gnu::always_inline]] inline int scanOuterBorders(cv::Mat& framed, int firstRow, int endRow,
                                                    OnBorder&& onBorder)
{
  const int width = framed.cols - 1;
  for (int y = firstRow; y < endRow; ++y)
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
        if (!onBorder(row + x, cv::Point(x - 1, y - 1)))
          return y;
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
  return endRow;
}

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_OUTER_SCAN_H
