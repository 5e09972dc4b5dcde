// Internal to the blob search: the filled search's labels of runs, gathered
// into sets as runs are found to touch, each set ranked by its area and the
// place of its first pixel.
#ifndef TANDRIK_BLOB_SEARCH_LABEL_SETS_H
#define TANDRIK_BLOB_SEARCH_LABEL_SETS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tandrik {

namespace blobsearch {

// A set's place among the largest in one number: its blob's area in halves
// of squares above the place of its first pixel in raster order, since of
// two blobs as large the library lists the later first. A plane has fewer
// than 2^31 pixels here, so neither part overflows its 32 bits.
using Rank = std::uint64_t;
inline constexpr int RANK_AREA_SHIFT = 32;
inline constexpr Rank RANK_PLACE_MASK = (Rank{1} << RANK_AREA_SHIFT) - 1;

// Labels of runs, gathered into sets as runs are found to touch. Each label
// has its set's representative at hand, so that finding it is one look, not
// a walk up a tree with a turn the processor cannot foresee at each step;
// joining two sets gives the smaller one the larger one's representative.
struct LabelSets
{
  std::vector<int> representative;
  // Of a representative: its set's rank (area so far and first pixel).
  std::vector<Rank> rank;
  // Each set as a list: the label after this one, or -1; of a
  // representative, its set's last label and its number of labels.
  std::vector<int> next, last, size;

  // Room for `count` labels, kept from one plane to the next.
  void reserve(std::size_t count)
  {
    if (representative.size() >= count)
      return;
    count = std::max(count, 2 * representative.size());
    for (std::vector<int>* list : {&representative, &next, &last, &size})
      list->resize(count);
    rank.resize(count);
  }

  // Label `label` on its own, its first pixel at `place` in raster order.
  [[gnu::always_inline]] void single(int label, Rank place)
  {
    const auto l = static_cast<std::size_t>(label);
    representative[l] = label;
    rank[l] = place;
    next[l] = -1;
    last[l] = label;
    size[l] = 1;
  }

  // The representative of the set joined from those of labels a and b.
  int join(int a, int b)
  {
    auto kept = static_cast<std::size_t>(representative[static_cast<std::size_t>(a)]);
    auto gone = static_cast<std::size_t>(representative[static_cast<std::size_t>(b)]);
    if (kept == gone)
      return static_cast<int>(kept);
    if (size[kept] < size[gone])
      std::swap(kept, gone);
    for (int label = static_cast<int>(gone); label >= 0; label = next[static_cast<std::size_t>(label)])
      representative[static_cast<std::size_t>(label)] = static_cast<int>(kept);
    next[static_cast<std::size_t>(last[kept])] = static_cast<int>(gone);
    last[kept] = last[gone];
    size[kept] += size[gone];
    // The areas add up; the first pixel is the earlier one.
    const Rank areas = (rank[kept] & ~RANK_PLACE_MASK) + (rank[gone] & ~RANK_PLACE_MASK);
    rank[kept] = areas | std::min(rank[kept] & RANK_PLACE_MASK, rank[gone] & RANK_PLACE_MASK);
    return static_cast<int>(kept);
  }
};

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_LABEL_SETS_H
