// Internal to the blob search: the labelled search, for planes of many
// blobs. It labels every blob with its bounding box in bands of rows
// (bands.h, row_runs.h), then follows the borders (border_walk.h) of only
// the blobs whose box can hold the largest area, largest box first
// (bound_order.h).
#ifndef TANDRIK_BLOB_SEARCH_LABELLED_SEARCH_H
#define TANDRIK_BLOB_SEARCH_LABELLED_SEARCH_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search.h"
#include "detection/blob_search/bound_order.h"
#include "detection/blob_search/row_runs.h"

namespace tandrik {

namespace blobsearch {

// A blob as labelling sees it: its bounding box and its first pixel in
// raster order, where its outermost contour starts.
struct Blob
{
  int left, right, top, bottom;
  cv::Point first;
};

// The blobs of a band of rows of the plane, numbered from 0 in the raster
// order of their first pixels, with the runs of the band's first and last
// rows, by which it is joined to the bands above and below.
struct BandLabels
{
  std::vector<int> parent;
  std::vector<Blob> blobs;
  std::vector<Run> firstRow;
  RowRuns above, here;  // once the band is labelled, `above` is its last row
};

// What the labelled search keeps from one plane to the next.
struct LabelledLists
{
  std::vector<BandLabels> bands;
  std::vector<int> parent;
  std::vector<Blob> blobs;
  std::vector<std::int64_t> bounds;
  BoundOrder order;
};

// A contour's area is at most that of its bounding box through the pixel
// centres, (width - 1) x (height - 1); blobs inside the holes of another
// have a smaller box and a smaller area than it. So the blobs are followed
// from the largest box down, until no box can hold the largest area found.
//
// The borders are followed on several threads. Each blob is followed
// by one of them, and a border's neighbours hold only its own blob or
// background, so two borders followed at once never touch the same pixel.
// Every blob whose box can hold the largest area is still followed (and a
// few more, taken before a larger area was counted in), so the answer is
// the one the blobs would give one after another.
void searchLabelled(cv::Mat& framed, double stopArea, LabelledLists& lists, TaskThreads* threads,
                    LargestBlob& largest);

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_LABELLED_SEARCH_H
