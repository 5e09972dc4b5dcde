// Internal to the blob search: the first step of the filled search, the
// background of a plane that its frame reaches. What it does not reach is a
// blob with its holes filled.
#ifndef TANDRIK_BLOB_SEARCH_OUTSIDE_H
#define TANDRIK_BLOB_SEARCH_OUTSIDE_H

#include <cstdint>
#include <vector>

#include "detection/blob_search/plane_bits.h"

namespace tandrik {

namespace blobsearch {

// The plane's background that its frame reaches through background
// (4-connected), as bits in `outside`; `columns` are the bits of the plane's
// columns (`columnBits`). What is not outside is a blob with
// its holes filled. Spread down and up the plane, whole runs of background
// at a time, until nothing more is reached; a row is looked at again only
// when a row beside it has gained. False when that takes more than
// `maxRounds` rounds (a spiral, a maze), which noise and scenes never come
// near.
bool markOutside(const PlaneBits& foreground, const std::vector<std::uint64_t>& columns,
                 PlaneBits& outside, int maxRounds);

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_OUTSIDE_H
