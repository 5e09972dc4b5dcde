// Internal to the blob search: a blob's contour area counted from its rows
// of bits, in halves of the squares between pixel centres, so that the
// filled search measures every blob without following its border.
#ifndef TANDRIK_BLOB_SEARCH_SQUARE_HALVES_H
#define TANDRIK_BLOB_SEARCH_SQUARE_HALVES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandrik {

namespace blobsearch {

// The contour of a blob runs through the centres of its border pixels, so
// of each square between four pixel centres it takes all when the four are
// in the blob, half when three are (cut along the diagonal), else nothing.
// These are counted in halves, row by row: the squares between a row and
// the one above it that have a lower pixel in a run of the row. One over
// two pixels of the run takes a half for each of its upper pixels that is
// in; one at an end of the run, a half when both upper pixels are in. Every
// square with three or four pixels of a blob is counted once so, and no
// other square; the squares in the gaps between runs count nothing.
struct SquareHalves
{
  // Bit x set for a half of square x (the one right of column x); a square
  // of two halves has its bit in both.
  std::vector<std::uint64_t> one, other;
  std::vector<int> before;  // the halves in the words before

  void count(const std::uint64_t* row, const std::uint64_t* above, std::size_t words)
  {
    one.resize(words);
    other.resize(words);
    before.resize(words);
    int halves = 0;
    for (std::size_t w = 0; w < words; ++w)
    {
      // The pixels right of those of `row` and `above`.
      const std::uint64_t nextRow = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
      const std::uint64_t nextAbove = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
      const std::uint64_t overTwo = row[w] & nextRow;
      const std::uint64_t atAnEnd = row[w] ^ nextRow;
      one[w] = (overTwo & above[w]) | (atAnEnd & above[w] & nextAbove);
      other[w] = overTwo & nextAbove;
      before[w] = halves;
      halves += __builtin_popcountll(one[w]) + __builtin_popcountll(other[w]);
    }
  }

  // The halves of the squares from the row's start to square x.
  [[gnu::always_inline]] int upTo(int x) const
  {
    const std::size_t w = static_cast<std::size_t>(x) / 64;
    const std::uint64_t toX = ~std::uint64_t{0} >> (63u - static_cast<unsigned>(x) % 64u);
    return before[w] + __builtin_popcountll(one[w] & toX) + __builtin_popcountll(other[w] & toX);
  }
};

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_SQUARE_HALVES_H
