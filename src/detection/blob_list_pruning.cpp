// The outermost blobs of a noisy plane that can have an area, found and
// measured on its bits (see blob_list_pruning.h).
//
// Why no blob of the library's list is missed, nor measured otherwise. The
// library's outer contour of a blob runs through the centres of its border
// pixels, so its area is that of the squares between pixel centres it
// takes: all of a square whose four pixels are in the blob with its holes
// filled, half of one with three, nothing of the others
// (blob_search/square_halves.h). A blob none of whose squares holds three
// of its filled pixels has area 0 and is never listed; it has no hole (its
// filling added none), so no blob lies inside it, and passing it over
// changes no other blob's contour nor what is outermost. Each filled blob
// left is one outermost blob with its holes and what lies in them filled:
// its outer contour is the outermost blob's, which runs through its own
// pixels beside the outside alone, and its squares are counted run by run
// as the filled search counts them. Its first pixel in raster order lies on
// its top row, so is no pixel of a hole: it is the outermost blob's, where
// the library's scan meets its border, and the library's order of contours
// is the order of those pixels.
#include "detection/blob_list_pruning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "detection/blob_search/outside.h"
#include "detection/blob_search/row_runs.h"
#include "detection/blob_search/run_growth.h"

namespace tandrik {

using namespace blobsearch;

namespace {

// Rounds of spreading before the pruning gives up: noise and scenes need
// two or three.
constexpr int MAX_ROUNDS = 16;

// The blob pixels of `row` in a square of four pixels with `above` of which
// three or four are in: of each such square, its pixels in `row` (one or
// two), which lie in the same blob as the rest.
void squareSeeds(const std::uint64_t* row, const std::uint64_t* above, std::size_t words,
                 std::uint64_t* seeds)
{
  std::uint64_t carry = 0;  // squares of the word before at its last column
  for (std::size_t w = 0; w < words; ++w)
  {
    // The pixels right of those of `row` and `above`: square x has pixels x
    // and x + 1 of both rows.
    const std::uint64_t rowRight = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
    const std::uint64_t aboveRight = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
    const std::uint64_t threeOrFour =
        (row[w] & rowRight & (above[w] | aboveRight)) | (above[w] & aboveRight & (row[w] | rowRight));
    seeds[w] = row[w] & (threeOrFour | threeOrFour << 1 | carry);
    carry = threeOrFour >> 63;
  }
}

// The pixels beside (at a side or a corner) those of `bits` in the row
// above or below, as one row: `bits` and its neighbours left and right.
void widen(const std::uint64_t* bits, std::size_t words, std::uint64_t* wide)
{
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t left = w > 0 ? bits[w - 1] >> 63 : 0;
    const std::uint64_t right = w + 1 < words ? bits[w + 1] << 63 : 0;
    wide[w] = bits[w] | bits[w] << 1 | left | bits[w] >> 1 | right;
  }
}

// Fills `lists.filled` with the blobs of `framed` with their holes filled:
// what the frame does not reach through background.
bool fillHoles(const cv::Mat& framed, PruningLists& lists)
{
  PlaneBits& filled = lists.filled;
  foregroundBits(framed, filled);
  lists.columns = columnBits(framed.cols);
  if (!markOutside(filled, lists.columns, lists.outside, MAX_ROUNDS))
    return false;
  for (int y = 0; y < filled.rows; ++y)
  {
    std::uint64_t* row = filled.row(y);
    const std::uint64_t* outside = lists.outside.row(y);
    for (std::size_t w = 0; w < filled.words; ++w)
      row[w] = lists.columns[w] & ~outside[w];
  }
  return true;
}

// `lists.kept`: the filled blobs that hold a square of three or four of
// their pixels, each grown from those squares through its runs, down and up
// the plane, a row looked at again only when a row beside it has gained.
bool keepBlobsWithSquares(PruningLists& lists)
{
  const PlaneBits& filled = lists.filled;
  PlaneBits& kept = lists.kept;
  const std::size_t words = filled.words;
  const int rows = filled.rows;
  kept.resize(rows, filled.cols);
  std::fill(kept.bits.begin(), kept.bits.end(), 0);
  lists.seeds.resize(words);
  lists.reach.resize(words);
  lists.pending.assign(static_cast<std::size_t>(rows), 0);
  std::vector<std::uint8_t>& pending = lists.pending;
  const auto gained = [&](int y)
  {
    pending[static_cast<std::size_t>(y - 1)] = y - 1 > 0;
    pending[static_cast<std::size_t>(y + 1)] = y + 1 < rows - 1;
  };
  // Seeded and grown down the plane at once: each row from its squares and
  // from what the row above has kept. A row that gains is looked at again
  // from below.
  for (int y = 1; y < rows - 1; ++y)
  {
    const std::uint64_t* blobs = filled.row(y);
    squareSeeds(blobs, filled.row(y - 1), words, lists.seeds.data());
    widen(kept.row(y - 1), words, lists.reach.data());
    for (std::size_t w = 0; w < words; ++w)
      lists.seeds[w] |= lists.reach[w] & blobs[w];
    if (growRuns(blobs, lists.seeds.data(), kept.row(y), words))
      pending[static_cast<std::size_t>(y - 1)] = y - 1 > 0;
  }
  const auto reach = [&](int y)
  {
    if (!pending[static_cast<std::size_t>(y)])
      return false;
    pending[static_cast<std::size_t>(y)] = 0;
    const std::uint64_t* above = kept.row(y - 1);
    const std::uint64_t* below = kept.row(y + 1);
    const std::uint64_t* blobs = filled.row(y);
    for (std::size_t w = 0; w < words; ++w)
      lists.seeds[w] = above[w] | below[w];
    widen(lists.seeds.data(), words, lists.reach.data());
    for (std::size_t w = 0; w < words; ++w)
      lists.reach[w] &= blobs[w];
    if (!growRuns(blobs, lists.reach.data(), kept.row(y), words))
      return false;
    gained(y);
    return true;
  };
  // Up the plane first: the pass down has been made.
  for (int round = 0; round < MAX_ROUNDS; ++round)
  {
    bool grew = false;
    for (int y = rows - 2; y >= 1; --y)
      grew |= reach(y);
    for (int y = 1; y < rows - 1; ++y)
      grew |= reach(y);
    if (!grew)
      return true;
  }
  return false;
}

// The halves of squares between `row` and `above` (square_halves.h), as the
// bits of two words a word: of each square x (pixels x and x + 1 of both
// rows) whose lower pixels hold a run's, one bit in `one` and, for a square
// of two halves, one in `other`.
[[gnu::always_inline]] inline void squareHalves(const std::uint64_t* row, const std::uint64_t* above,
                                                std::size_t words, std::uint64_t* one, std::uint64_t* other)
{
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t rowRight = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
    const std::uint64_t aboveRight = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
    const std::uint64_t overTwo = row[w] & rowRight;
    const std::uint64_t atAnEnd = row[w] ^ rowRight;
    one[w] = (overTwo & above[w]) | (atAnEnd & above[w] & aboveRight);
    other[w] = overTwo & aboveRight;
  }
}

// The bits from column `from` to `to` (both included) set in `bits`.
[[gnu::always_inline]] inline int bitsBetween(const std::uint64_t* bits, int from, int to)
{
  int count = 0;
  for (int w = from / 64; w <= to / 64; ++w)
  {
    std::uint64_t mask = ~std::uint64_t{0};
    if (w == from / 64)
      mask &= ~std::uint64_t{0} << (from % 64);
    if (w == to / 64)
      mask &= ~std::uint64_t{0} >> (63 - to % 64);
    count += __builtin_popcountll(bits[static_cast<std::size_t>(w)] & mask);
  }
  return count;
}

// The runs of a row of bits, in column order, each its own label to be:
// the columns where runs start and where they end, found a word at a time,
// paired in order.
[[gnu::always_inline]] inline void rowRuns(const std::uint64_t* row, std::size_t words, std::vector<PruningLists::Run>& runs)
{
  runs.clear();
  std::size_t ended = 0;
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t bits = row[w];
    const std::uint64_t left = (bits << 1) | (w > 0 ? row[w - 1] >> 63 : 0);
    const std::uint64_t right = (bits >> 1) | (w + 1 < words ? row[w + 1] << 63 : 0);
    const int base = static_cast<int>(w * 64);
    for (std::uint64_t starts = bits & ~left; starts != 0; starts &= starts - 1)
      runs.push_back(PruningLists::Run{base + __builtin_ctzll(starts), 0, -1});
    for (std::uint64_t ends = bits & ~right; ends != 0; ends &= ends - 1)
      runs[ended++].end = base + __builtin_ctzll(ends);
  }
}

int rootOf(std::vector<int>& parent, int label)
{
  while (parent[static_cast<std::size_t>(label)] != label)
  {
    parent[static_cast<std::size_t>(label)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(label)])];
    label = parent[static_cast<std::size_t>(label)];
  }
  return label;
}

// Labels the runs of `lists.kept` row by row into sets, 8-connected, each
// set summing the halves of the squares of its runs (square_halves.h: a run
// takes the squares with the row above from the column left of it to its
// last) and keeping its first pixel. Rows that keep nothing cost a look.
TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
void labelKept(PruningLists& lists)
{
  const PlaneBits& kept = lists.kept;
  const std::size_t words = kept.words;
  lists.parent.clear();
  lists.place.clear();
  lists.halves.clear();
  lists.above.clear();
  lists.one.resize(words);
  lists.other.resize(words);
  for (int y = 1; y < kept.rows - 1; ++y)
  {
    const std::uint64_t* row = kept.row(y);
    const std::uint64_t* rowAbove = kept.row(y - 1);
    if (std::all_of(row, row + words, [](std::uint64_t w) { return w == 0; }))
    {
      lists.above.clear();
      continue;
    }
    squareHalves(row, rowAbove, words, lists.one.data(), lists.other.data());
    rowRuns(row, words, lists.here);
    std::size_t first = 0;  // the first run above that may touch
    for (PruningLists::Run& run : lists.here)
    {
      // A run takes the squares from the column left of it to its last; the
      // squares in the gaps between runs count nothing.
      const int from = run.start - 1;
      const std::int64_t halves =
          bitsBetween(lists.one.data(), from, run.end) + bitsBetween(lists.other.data(), from, run.end);
      while (first < lists.above.size() && lists.above[first].end < run.start - 1)
        ++first;
      int label = -1;
      for (std::size_t k = first; k < lists.above.size() && lists.above[k].start <= run.end + 1; ++k)
      {
        const int other = rootOf(lists.parent, lists.above[k].label);
        if (label < 0)
          label = other;
        else if (other != label)
        {
          // The earlier first pixel stands for the joined set.
          const auto [stays, goes] = lists.place[static_cast<std::size_t>(label)] <
                                             lists.place[static_cast<std::size_t>(other)]
                                         ? std::pair(label, other)
                                         : std::pair(other, label);
          lists.parent[static_cast<std::size_t>(goes)] = stays;
          lists.halves[static_cast<std::size_t>(stays)] += lists.halves[static_cast<std::size_t>(goes)];
          label = stays;
        }
      }
      if (label < 0)
      {
        label = static_cast<int>(lists.parent.size());
        lists.parent.push_back(label);
        lists.place.push_back(y * kept.cols + run.start);
        lists.halves.push_back(0);
      }
      lists.halves[static_cast<std::size_t>(label)] += halves;
      run.label = label;
    }
    std::swap(lists.above, lists.here);
  }
}

}  // namespace

bool rankBlobsWithArea(const cv::Mat& framed, PruningLists& lists, std::vector<Rank>& ranks)
{
  ranks.clear();
  // Blobs are ranked by area and place in one 64-bit number (`Rank`).
  if (static_cast<std::int64_t>(framed.rows) * framed.cols >= std::int64_t{1} << 31)
    return false;
  if (!fillHoles(framed, lists) || !keepBlobsWithSquares(lists))
    return false;
  labelKept(lists);
  for (std::size_t label = 0; label < lists.parent.size(); ++label)
    if (lists.parent[label] == static_cast<int>(label) && lists.halves[label] != 0)
      ranks.push_back(static_cast<Rank>(lists.halves[label]) << RANK_AREA_SHIFT |
                      static_cast<Rank>(lists.place[label]));
  return true;
}

}  // namespace tandrik
