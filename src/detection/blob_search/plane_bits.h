// Internal to the blob search: a whole plane as bits, a row after another,
// on which the filled search finds the outside and labels the filled blobs.
#ifndef TANDRIK_BLOB_SEARCH_PLANE_BITS_H
#define TANDRIK_BLOB_SEARCH_PLANE_BITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search/row_runs.h"

namespace tandrik {

namespace blobsearch {

// A whole plane as bits, row after row (see `pixelBits`).
struct PlaneBits
{
  int rows = 0, cols = 0;
  std::size_t words = 0;
  std::vector<std::uint64_t> bits;

  void resize(int planeRows, int planeCols)
  {
    rows = planeRows;
    cols = planeCols;
    words = wordsFor(planeCols);
    bits.resize(static_cast<std::size_t>(rows) * words);
  }
  std::uint64_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * words; }
  const std::uint64_t* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * words; }
};

// The foreground of a framed plane as bits.
void foregroundBits(const cv::Mat& framed, PlaneBits& foreground);

// Bits set on the columns of a plane `cols` wide.
std::vector<std::uint64_t> columnBits(int cols);

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_PLANE_BITS_H
