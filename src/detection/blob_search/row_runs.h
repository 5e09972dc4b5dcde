// Internal to the blob search: one row of a plane as its runs of foreground,
// found and matched to the runs of the row above by bit operations. Both
// labelling searches build their labels run by run on it, the labelled one
// from a plane's pixels, the filled one from a plane of bits.
#ifndef TANDRIK_BLOB_SEARCH_ROW_RUNS_H
#define TANDRIK_BLOB_SEARCH_ROW_RUNS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// CV_SIMD128 and the cv::v_* vectors that pixelBits is written in: without
// them here, pixelBits would compile to its branch-per-pixel loop. The
// intrinsics need the core before them (their fallback without vectors uses
// CV_Assert).
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "detection/blob_search/border_walk.h"

namespace tandrik {

namespace blobsearch {

// Row runs of foreground, 8-connected to the runs of the row above when
// they touch or meet at a corner; union-find over the blobs they belong to.
struct Run
{
  int start, end;  // first and last column
  int blob;
};

// A row of a plane as bits: bit x % 64 of word x / 64 is set where pixel x
// is not background. One word more than the pixels need, so that the
// columns just past the last one can be looked at.
inline std::size_t wordsFor(int cols)
{
  return static_cast<size_t>(cols) / 64 + 1;
}

// Sets the bits of the pixels of `row` that are not background in `bits`,
// which must be clear.
[[gnu::always_inline]] inline void pixelBits(const Pixel* row, int cols, std::uint64_t* bits)
{
  int x = 0;
#if CV_SIMD128
  const cv::v_int8x16 zero = cv::v_setzero_s8();
  for (; x + 16 <= cols; x += 16)
  {
    const auto mask = static_cast<std::uint64_t>(
        static_cast<unsigned>(cv::v_signmask(cv::v_load(row + x) != zero)));
    bits[static_cast<size_t>(x) / 64] |= mask << (static_cast<unsigned>(x) % 64u);
  }
#endif
  for (; x < cols; ++x)
    if (row[x] != 0)
      bits[static_cast<size_t>(x) / 64] |= std::uint64_t{1} << (x % 64);
}

// One row of a plane as runs of foreground, found and matched to the row
// above by bit operations: on a noisy plane, a branch for each run or each
// pixel would be mispredicted about every other time.
struct RowRuns
{
  // Bit x set where a run starts, and where a run ends, at column x.
  std::vector<std::uint64_t> starts, ends;
  // The bits set in the words before each word of `starts` and `ends`.
  std::vector<int> startsBefore, endsBefore;
  std::vector<Run> runs;  // in column order

  // The runs of `row`, `cols` pixels wide, whose first and last pixels are
  // background (the frame).
  [[gnu::always_inline]] void find(const Pixel* row, int cols)
  {
    const size_t words = wordsFor(cols);
    starts.assign(words, 0);
    pixelBits(row, cols, starts.data());
    splitIntoRuns(words);
  }

  // The same from the row's bits, `words` of them (see `pixelBits`).
  [[gnu::always_inline]] void fromBits(const std::uint64_t* bits, size_t words)
  {
    starts.assign(bits, bits + words);
    splitIntoRuns(words);
  }

  // No runs, `cols` pixels wide: the row above the first.
  void clear(int cols)
  {
    const size_t words = wordsFor(cols);
    starts.assign(words, 0);
    ends.assign(words, 0);
    startsBefore.assign(words, 0);
    endsBefore.assign(words, 0);
    runs.clear();
  }

  // The runs of this row that touch, at a side or a corner, a run of the row
  // below from column `start` to `end`: [first, last), by counting the runs
  // that end left of it and those that start before its right neighbour.
  [[gnu::always_inline]] std::pair<int, int> touching(int start, int end) const
  {
    return {countBelow(ends, endsBefore, start - 1), countBelow(starts, startsBefore, end + 2)};
  }

private:
  // From the foreground bits in `starts`, in place: a run starts where the
  // pixel to its left is background, and ends where the pixel to its right is.
  [[gnu::always_inline]] void splitIntoRuns(size_t words)
  {
    ends.resize(words);
    startsBefore.resize(words);
    endsBefore.resize(words);
    std::uint64_t left = 0;  // the last bit of the word before
    int startCount = 0, endCount = 0;
    for (size_t w = 0; w < words; ++w)
    {
      const std::uint64_t bits = starts[w];
      const std::uint64_t right = w + 1 < words ? starts[w + 1] : 0;
      starts[w] = bits & ~(bits << 1 | left >> 63);
      ends[w] = bits & ~(bits >> 1 | right << 63);
      left = bits;
      startsBefore[w] = startCount;
      endsBefore[w] = endCount;
      startCount += __builtin_popcountll(starts[w]);
      endCount += __builtin_popcountll(ends[w]);
    }

    // Room for the columns written past the last run (see `columnsOf`).
    runs.resize(static_cast<size_t>(startCount) + 2 * COLUMNS_AT_ONCE);
    Run* startsOut = runs.data();
    Run* endsOut = runs.data();
    for (size_t w = 0; w < words; ++w)
    {
      startsOut = columnsOf(starts[w], static_cast<int>(w * 64), startsOut, &Run::start);
      endsOut = columnsOf(ends[w], static_cast<int>(w * 64), endsOut, &Run::end);
    }
    runs.resize(static_cast<size_t>(startCount));
  }

  static constexpr int COLUMNS_AT_ONCE = 8;

  // Writes the column of each set bit of `bits` (plus `base`) into `field`
  // of out[0], out[1], ... and returns the run after the last. They are
  // written eight at a time, as many as the word has or not: a loop that
  // ended at the word's last bit would end at a turn the processor cannot
  // foresee, once for every word of a noisy row. What is written past the
  // word's last bit (the column of bit 63) is written over by the next word
  // or lies past the last run; up to 2 * COLUMNS_AT_ONCE - 1 runs past the
  // last are written.
  [[gnu::always_inline]] static Run* columnsOf(std::uint64_t bits, int base, Run* out,
                                               int Run::*field)
  {
    const int count = __builtin_popcountll(bits);
    const auto next = [&]()
    {
      const int column = base + __builtin_ctzll(bits | std::uint64_t{1} << 63);
      bits &= bits - 1;
      return column;
    };
    for (int i = 0; i < COLUMNS_AT_ONCE; ++i)
      out[i].*field = next();
    for (int i = COLUMNS_AT_ONCE; i < count; i += COLUMNS_AT_ONCE)
      for (int j = 0; j < COLUMNS_AT_ONCE; ++j)
        out[i + j].*field = next();
    return out + count;
  }

  // The bits set in `bits` below column x.
  [[gnu::always_inline]] static int countBelow(const std::vector<std::uint64_t>& bits,
                                               const std::vector<int>& before, int x)
  {
    const size_t w = static_cast<size_t>(x) / 64;
    const std::uint64_t below = (std::uint64_t{1} << (static_cast<unsigned>(x) % 64u)) - 1;
    return before[w] + __builtin_popcountll(bits[w] & below);
  }
};

// Counting the bits of a word is one instruction where the processor has
// it, and a dozen without: a build for each, chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__)
#define TANDRIK_WITH_POPCOUNT_WHERE_PRESENT __attribute__((target_clones("popcnt", "default")))
#else
#define TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
#endif

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_ROW_RUNS_H
