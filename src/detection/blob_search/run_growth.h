// Internal to the blob search: growing a row's set of bits along whole runs
// of another at a time, by word operations. The outside of the filled search
// spreads through background with it, the blob list's pruning through the
// foreground of blobs.
#ifndef TANDRIK_BLOB_SEARCH_RUN_GROWTH_H
#define TANDRIK_BLOB_SEARCH_RUN_GROWTH_H

#include <cstddef>
#include <cstdint>

namespace tandrik {

namespace blobsearch {

// Within one word: the seeds spread towards bit 0 through the bits of
// `within` below them that are set without a break.
inline std::uint64_t spreadDown(std::uint64_t seeds, std::uint64_t within)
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
[[gnu::always_inline]] inline bool growRuns(const std::uint64_t* within, const std::uint64_t* seeds, std::uint64_t* runs,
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

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_RUN_GROWTH_H
