// The border scan: a raster scan of the plane that follows each outermost
// border it meets (see border_scan.h).
#include "detection/blob_search/border_scan.h"

#include <opencv2/core/hal/intrin.hpp>

#include "detection/blob_search/border_walk.h"

namespace tandrik {

namespace blobsearch {

namespace {

// The first column from `x` on whose pixel differs from `prev`, or `width`.
// Most of a plane is long stretches of one value: 64 pixels at a time while
// nothing differs, then 16 to find where.
int nextChange(const Pixel* row, int x, int width, int prev)
{
#if CV_SIMD128
  const cv::v_int8x16 same = cv::v_setall_s8(static_cast<Pixel>(prev));
  for (; x + 64 <= width; x += 64)
  {
    const cv::v_int8x16 differences = (cv::v_load(row + x) ^ same) | (cv::v_load(row + x + 16) ^ same) |
                                      (cv::v_load(row + x + 32) ^ same) | (cv::v_load(row + x + 48) ^ same);
    if (cv::v_check_any(differences != cv::v_setzero_s8()))
      break;
  }
  for (; x + 16 <= width; x += 16)
  {
    const cv::v_int8x16 differs = cv::v_load(row + x) != same;
    if (cv::v_check_any(differs))
      return x + cv::v_scan_forward(differs);
  }
#endif
  while (x < width && row[x] == prev)
    ++x;
  return x;
}

}  // namespace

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
