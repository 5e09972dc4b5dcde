// The row scan's skip over stretches of one value, shared by the border scan
// of the largest blob's search and the blob list.
#ifndef TANDRIK_BLOB_SEARCH_NEXT_CHANGE_H
#define TANDRIK_BLOB_SEARCH_NEXT_CHANGE_H

// CV_SIMD128 and the cv::v_* vectors; the intrinsics need the core before
// them (their fallback without vectors uses the core's limits and CV_Assert).
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "detection/blob_search/border_walk.h"

namespace tandrik {

namespace blobsearch {

// The first column from `x` on whose pixel differs from `prev`, or `width`.
// Most of a plane is long stretches of one value: 64 pixels at a time while
// nothing differs, then 16 to find where.
inline int nextChange(const Pixel* row, int x, int width, int prev)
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

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_NEXT_CHANGE_H
