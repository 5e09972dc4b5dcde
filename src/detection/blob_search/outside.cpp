// The outside of a plane, spread through whole runs of background bits at a
// time (see outside.h).
#include "detection/blob_search/outside.h"

#include <algorithm>
#include <cstddef>

namespace tandrik {

namespace blobsearch {

namespace {

// Within one word: the seeds spread towards bit 0 through the bits of
// `within` below them that are set without a break.
std::uint64_t spreadDown(std::uint64_t seeds, std::uint64_t within)
{
  seeds |= within & (seeds >> 1);
  within &= within >> 1;
  seeds |= within & (seeds >> 2);
  within &= within >> 2;
  seeds |= within & (seeds >> 4);
  within &= within >> 4;
  seeds |= within & (seeds >> 8);
  within &= within >> 8;
  seeds |= within & (seeds >> 16);
  within &= within >> 16;
  return seeds | (within & (seeds >> 32));
}

// Adds to `runs`, whole runs of set bits of `within` (a row, `words` long),
// the runs of `within` that hold a bit of `seeds` (which lie within it);
// whether any was added. Only the words with seeds not yet in `runs` are
// worked on, and from them along the runs into the words beside.
bool growRuns(const std::uint64_t* within, const std::uint64_t* seeds, std::uint64_t* runs,
              size_t words)
{
  // The run or runs of word w through the bits `from`, in that word only.
  const auto fill = [&](size_t w, std::uint64_t from)
  {
    // Upwards by adding: the carry out of a seed runs on to the top of its
    // run. A seed the carry arrives at is not flipped, hence the seeds again.
    const std::uint64_t up = ((within[w] ^ (within[w] + from)) & within[w]) | from;
    const std::uint64_t filled = up | spreadDown(from, within[w]);
    runs[w] |= filled;
    return filled;
  };
  constexpr std::uint64_t TOP = std::uint64_t{1} << 63;
  bool grew = false;
  for (size_t w = 0; w < words; ++w)
  {
    const std::uint64_t fresh = seeds[w] & ~runs[w];
    if (fresh == 0)
      continue;
    grew = true;
    const std::uint64_t filled = fill(w, fresh);
    // A run that reaches the word's end goes on in the word beside.
    std::uint64_t edge = filled;
    for (size_t v = w; v > 0 && (edge & 1u) != 0 && (within[v - 1] & ~runs[v - 1] & TOP) != 0; --v)
      edge = fill(v - 1, TOP);
    edge = filled;
    for (size_t v = w; v + 1 < words && (edge & TOP) != 0 && (within[v + 1] & ~runs[v + 1] & 1u) != 0;
         ++v)
      edge = fill(v + 1, 1u);
  }
  return grew;
}

}  // namespace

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
