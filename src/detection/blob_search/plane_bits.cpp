// A plane as bits (see plane_bits.h).
#include "detection/blob_search/plane_bits.h"

#include <algorithm>

namespace tandrik {

namespace blobsearch {

void foregroundBits(const cv::Mat& framed, PlaneBits& foreground)
{
  foreground.resize(framed.rows, framed.cols);
  // pixelBits only ORs bits in, and resize keeps those of an earlier plane.
  std::fill(foreground.bits.begin(), foreground.bits.end(), 0);
  for (int y = 0; y < framed.rows; ++y)
    pixelBits(framed.ptr<Pixel>(y), framed.cols, foreground.row(y));
}

std::vector<std::uint64_t> columnBits(int cols)
{
  std::vector<std::uint64_t> columns(wordsFor(cols), ~std::uint64_t{0});
  // The last word keeps only the columns left over: 70 columns leave its low 6 bits set, 64 leave
  // it zero.
  columns.back() = (std::uint64_t{1} << (cols % 64)) - 1;
  return columns;
}

}  // namespace blobsearch
}  // namespace tandrik
