// For the blob list on noisy planes: the outermost blobs that can have an
// area at all, found by word operations on the plane's bits and measured
// from them, so that no border of the tens of thousands of specks of noise,
// which have none, is followed, nor any of a blob outside the area band.
#ifndef TANDRIK_BLOB_LIST_PRUNING_H
#define TANDRIK_BLOB_LIST_PRUNING_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search/label_sets.h"
#include "detection/blob_search/plane_bits.h"

namespace tandrik {

// What the pruning keeps from one plane to the next.
struct PruningLists
{
  blobsearch::PlaneBits filled, outside, kept;
  std::vector<std::uint64_t> columns, seeds, reach;
  std::vector<std::uint8_t> pending;
  // The labelling of what is kept: its runs, of the row above and this one,
  // and for each label its set, its squares' halves and its first pixel.
  struct Run
  {
    int start, end, label;
  };
  std::vector<Run> above, here;
  std::vector<std::uint64_t> one, other;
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
// a few rounds (a spiral, a maze), or the plane is too large to rank.
bool rankBlobsWithArea(const cv::Mat& framed, PruningLists& lists, std::vector<blobsearch::Rank>& ranks);

}  // namespace tandrik

#endif  // TANDRIK_BLOB_LIST_PRUNING_H
