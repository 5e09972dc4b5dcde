// The labelled search's order of blobs: a counting sort into groups of
// bounds, each group sorted only when it is reached (see bound_order.h).
#include "detection/blob_search/bound_order.h"

#include <algorithm>
#include <functional>

namespace tandrik {

namespace blobsearch {

void BoundOrder::arrange(const std::vector<std::int64_t>& bounds, double least)
{
  // Those never taken are dropped first, without a branch for each.
  candidates_.resize(bounds.size());
  size_t count = 0;
  for (size_t i = 0; i < bounds.size(); ++i)
  {
    candidates_[count] = {bounds[i], static_cast<int>(i)};
    count += static_cast<size_t>(bounds[i] > 0) &
             static_cast<size_t>(static_cast<double>(bounds[i]) >= least);
  }
  candidates_.resize(count);

  groupOf_.resize(count);
  std::vector<int> groupStart(GROUPS + 1, 0);
  for (size_t i = 0; i < count; ++i)
  {
    groupOf_[i] = group(candidates_[i].first);
    ++groupStart[groupOf_[i] + 1];
  }
  for (int g = 0; g < GROUPS; ++g)
    groupStart[g + 1] += groupStart[g];
  groupEnd_.assign(groupStart.begin() + 1, groupStart.end());
  order_.resize(count);
  for (size_t i = 0; i < count; ++i)
    order_[static_cast<size_t>(groupStart[groupOf_[i]]++)] = candidates_[i];
  // Taking starts past the top group.
  group_ = GROUPS;
  cursor_ = end_ = count;
}

bool BoundOrder::next(double least, int& blob)
{
  while (cursor_ == end_)
  {
    if (group_ == 0)
      return false;
    --group_;
    cursor_ = group_ == 0 ? 0 : static_cast<size_t>(groupEnd_[group_ - 1]);
    end_ = static_cast<size_t>(groupEnd_[group_]);
    std::sort(order_.begin() + static_cast<std::ptrdiff_t>(cursor_),
              order_.begin() + static_cast<std::ptrdiff_t>(end_), std::greater<>());
  }
  if (static_cast<double>(order_[cursor_].first) < least)
    return false;
  blob = order_[cursor_++].second;
  return true;
}

std::uint8_t BoundOrder::group(std::int64_t bound)
{
  const auto value = static_cast<std::uint64_t>(bound);
  const int exponent = 63 - __builtin_clzll(value);
  const auto nextTwoBits = static_cast<int>((value << 2 >> exponent) & 3u);
  return static_cast<std::uint8_t>(4 * exponent + nextTwoBits);
}

}  // namespace blobsearch
}  // namespace tandrik
