// The outside of a plane, spread through whole runs of background bits at a
// time (see outside.h).
#include "detection/blob_search/outside.h"

#include <algorithm>
#include <cstddef>

#include "detection/blob_search/run_growth.h"

namespace tandrik {

namespace blobsearch {

bool markOutside(const PlaneBits& foreground, const std::vector<std::uint64_t>& columns,
                 PlaneBits& outside, int maxRounds)
{
  const size_t words = foreground.words;
  const int rows = foreground.rows;
  const int cols = foreground.cols;
  outside.resize(rows, cols);
  std::fill(outside.bits.begin(), outside.bits.end(), 0);
  // The columns of the frame on either side of the plane's (`columns`).
  std::vector<std::uint64_t> frameColumns(words, 0);
  frameColumns[0] |= 1u;
  frameColumns[static_cast<size_t>(cols - 1) / 64] |= std::uint64_t{1} << ((cols - 1) % 64);
  std::copy(columns.begin(), columns.end(), outside.row(0));
  std::copy(columns.begin(), columns.end(), outside.row(rows - 1));

  // Rows to look at: those a row beside has gained on since they were.
  std::vector<std::uint8_t> pending(static_cast<size_t>(rows), 1);
  pending[0] = pending[static_cast<size_t>(rows - 1)] = 0;
  std::vector<std::uint64_t> background(words), seeds(words);
  const auto reach = [&](int y)
  {
    if (!pending[static_cast<size_t>(y)])
      return false;
    pending[static_cast<size_t>(y)] = 0;
    const std::uint64_t* fg = foreground.row(y);
    const std::uint64_t* above = outside.row(y - 1);
    const std::uint64_t* below = outside.row(y + 1);
    std::uint64_t* here = outside.row(y);
    for (size_t w = 0; w < words; ++w)
    {
      background[w] = columns[w] & ~fg[w];
      seeds[w] = background[w] & (above[w] | below[w] | frameColumns[w]);
    }
    if (!growRuns(background.data(), seeds.data(), here, words))
      return false;
    pending[static_cast<size_t>(y - 1)] = y - 1 > 0;
    pending[static_cast<size_t>(y + 1)] = y + 1 < rows - 1;
    return true;
  };
  for (int round = 0; round < maxRounds; ++round)
  {
    bool reached = false;
    for (int y = 1; y < rows - 1; ++y)
      reached |= reach(y);
    for (int y = rows - 2; y >= 1; --y)
      reached |= reach(y);
    if (!reached)
      return true;
  }
  return false;
}

}  // namespace blobsearch
}  // namespace tandrik
