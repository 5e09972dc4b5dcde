// Internal to the blob search: the order in which the labelled search takes
// its blobs, by the largest contour area each one's bounding box can hold.
#ifndef TANDRIK_BLOB_SEARCH_BOUND_ORDER_H
#define TANDRIK_BLOB_SEARCH_BOUND_ORDER_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tandrik {

namespace blobsearch {

// Blobs by the largest contour area their box can hold, largest first. A
// noisy plane has tens of thousands of blobs and only the few largest are
// wanted: the blobs are put in groups of bounds a quarter of a power of two
// apart (a counting sort, without a branch per blob), and a group is sorted
// only when the search comes to it.
class BoundOrder
{
public:
  // Orders the blobs i whose bounds[i] is above 0 and at least `least`;
  // the others are never taken.
  void arrange(const std::vector<std::int64_t>& bounds, double least);

  // The blob of the largest bound not yet taken, if that bound is at least
  // `least`.
  bool next(double least, int& blob);

private:
  // Four groups for each power of two, by the two bits after the leading
  // one; up to 4 x 62 + 3 for a positive 63-bit bound.
  static constexpr int GROUPS = 4 * 62 + 4;
  static std::uint8_t group(std::int64_t bound);

  std::vector<std::pair<std::int64_t, int>> candidates_;  // the blobs that may be taken
  std::vector<std::uint8_t> groupOf_;                     // and their groups
  std::vector<std::pair<std::int64_t, int>> order_;       // by group, sorted when reached
  std::vector<int> groupEnd_;                             // where each group ends in `order_`
  int group_ = 0;
  std::size_t cursor_ = 0, end_ = 0;
};

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_BOUND_ORDER_H
