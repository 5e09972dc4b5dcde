// For the blob list on noisy planes: the outermost blobs that can have an
// area at all, found by word operations on the plane's bits and measured
// from them, so that no border of the tens of thousands of specks of noise,
// which have none, is followed, nor any of a blob outside the area band.
// The plane's work is shared out in bands of rows.
#ifndef TANDRIK_BLOB_LIST_PRUNING_H
#define TANDRIK_BLOB_LIST_PRUNING_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search/label_sets.h"
#include "detection/blob_search/plane_bits.h"

namespace tandrik {

class TaskThreads;

// What one band of rows needs of its own while it spreads.
struct PruningBand
{
  cv::Range rows;
  std::vector<std::uint64_t> background, seeds, reach, filledAbove;
  bool settled = false;  // whether its spreading came to an end
};

// The labelling of the kept blobs of one band of rows: its runs, of the row
// above and this one, and of its first row, by which it is joined to the
// band above (once labelled, `above` holds its last row's); for each label
// its set, its squares' halves and its first pixel.
struct KeptLabels
{
  struct Run
  {
    int start, end, label;
  };
  std::vector<Run> above, here, firstRow;
  std::vector<std::uint64_t> one, other;
  std::vector<int> parent, place;
  std::vector<std::int64_t> halves;
};

// What the pruning keeps from one plane to the next.
struct PruningLists
{
  blobsearch::PlaneBits filled, outside, kept;
  std::vector<std::uint64_t> columns, frameColumns, none;
  std::vector<std::uint8_t> pending;
  std::vector<PruningBand> bands;
  PruningBand whole;  // for the rows where bands meet
  // The labelling of what is kept, band by band, and all the bands' labels
  // in one numbering, in which the sets that meet across bands are joined.
  std::vector<KeptLabels> labels;
  std::vector<int> parent, place;
  std::vector<std::int64_t> halves;
};

// Every outermost blob of `framed` (its pixels not 0 inside a frame of 0)
// whose outer contour can have an area above 0, as its rank: that area in
// halves of squares and the place of its first pixel in raster order, where
// the library's contour search meets it (label_sets.h); in `ranks`, in no
// order. Found on the plane's bits with each blob's holes filled, from the
// blobs that hold three pixels of some square of four. False, with `ranks`
// unfinished, when the plane's outside or those blobs could not be found in
// a few rounds (a spiral, a maze), or the plane is too large to rank. In
// up to `bands` bands of rows on `threads`, or in one on the caller alone
// without them.
bool rankBlobsWithArea(const cv::Mat& framed, PruningLists& lists, std::vector<blobsearch::Rank>& ranks,
                       TaskThreads* threads = nullptr, int bands = 1);

}  // namespace tandrik

#endif  // TANDRIK_BLOB_LIST_PRUNING_H
