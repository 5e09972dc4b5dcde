// Internal to the blob search: the border scan, the library's contour search
// in its outermost-contours mode without the list of contours. The first way
// of searching: cheapest on a plane of few blobs, and the one the adaptive
// search starts with.
#ifndef TANDRIK_BLOB_SEARCH_BORDER_SCAN_H
#define TANDRIK_BLOB_SEARCH_BORDER_SCAN_H

#include <opencv2/core.hpp>

#include "detection/blob_search.h"

namespace tandrik {

namespace blobsearch {

// The library's contour search in its outermost-contours mode: the same
// raster scan, the same test for a border that starts a new outermost
// contour (a blob in a hole of another is passed over), the same marks. Only
// no list is kept: each border's area is summed while it is followed.
// Gives up (returns false) after `contourBudget` contours, with the number
// of rows it went through in `rowsScanned`.
bool scanBorders(cv::Mat& framed, double stopArea, int contourBudget, LargestBlob& largest,
                 int* rowsScanned = nullptr);

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_BORDER_SCAN_H
