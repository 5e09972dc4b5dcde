// Internal to the blob search: the filled search, for noisy planes of tens
// of thousands of blobs. It finds the outside of the plane (outside.h),
// labels the filled blobs in bands of rows (bands.h, row_runs.h) into ranked
// sets (label_sets.h) measured from their rows (square_halves.h), and
// follows no border at all.
#ifndef TANDRIK_BLOB_SEARCH_FILLED_SEARCH_H
#define TANDRIK_BLOB_SEARCH_FILLED_SEARCH_H

#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search.h"
#include "detection/blob_search/bands.h"
#include "detection/blob_search/label_sets.h"
#include "detection/blob_search/plane_bits.h"
#include "detection/blob_search/row_runs.h"
#include "detection/blob_search/square_halves.h"

namespace tandrik {

namespace blobsearch {

// The sets of the runs above that a run touches after the first, to be
// joined to the set of `label` (one label of the run's set). A run that
// touches two runs above follows no pattern (one in ten on a noisy plane),
// and a turn the processor does not foresee costs it the work of several
// runs; so a row's runs are labelled first as though each touched one run
// above or none, and the joins made after. Nothing is lost meanwhile: a
// run's label is looked up in its set when it is read, and the squares a
// run adds to a set are added up with the set it is joined to.
struct DeferredJoin
{
  int label, from, to;  // the runs above from `from` to `to`, `to` not included
};

// The filled blobs of a band of rows: `count` labels in `sets`, with the
// runs of the band's first and last rows, by which it is joined to the
// bands above and below.
struct FilledBand
{
  LabelSets sets;
  std::vector<DeferredJoin> joins;
  int count = 0;
  std::vector<Run> firstRow;
  RowRuns above, here;
  SquareHalves squares;
};

// The sets that reach the first or last row of a band, joined where they
// touch across the bands' borders: a few hundred of them, where the bands
// hold tens of thousands of labels, which therefore are never copied into
// one list.
struct AcrossBands
{
  std::vector<int> parent;
  std::vector<Rank> rank;
  // For each band, for each of its labels: its entry here, or -1.
  std::vector<std::vector<int>> entryOf;

  void clear(const std::vector<FilledBand>& bands)
  {
    parent.clear();
    rank.clear();
    entryOf.resize(bands.size());
    for (size_t b = 0; b < bands.size(); ++b)
      entryOf[b].assign(static_cast<size_t>(bands[b].count), -1);
  }

  // The entry of the set of `label` in band b, made when first asked for.
  int entry(const std::vector<FilledBand>& bands, size_t b, int label)
  {
    const LabelSets& sets = bands[b].sets;
    const auto representative = static_cast<size_t>(sets.representative[static_cast<size_t>(label)]);
    int& e = entryOf[b][representative];
    if (e < 0)
    {
      e = static_cast<int>(parent.size());
      parent.push_back(e);
      rank.push_back(sets.rank[representative]);
    }
    return e;
  }

  void join(int a, int b)
  {
    a = root(parent, a);
    b = root(parent, b);
    if (a == b)
      return;
    parent[static_cast<size_t>(b)] = a;
    Rank& kept = rank[static_cast<size_t>(a)];
    const Rank gone = rank[static_cast<size_t>(b)];
    kept = ((kept & ~RANK_PLACE_MASK) + (gone & ~RANK_PLACE_MASK)) |
           std::min(kept & RANK_PLACE_MASK, gone & RANK_PLACE_MASK);
  }
};

// What the filled search keeps from one plane to the next.
struct FilledLists
{
  PlaneBits foreground, outside;
  std::vector<FilledBand> bands;
  AcrossBands acrossBands;
};

// Every blob of the plane with its holes filled and its contour area, from
// bits alone: no border is followed and the plane is left as it is. The
// outside is found first (on one thread), then the filled blobs are
// labelled in bands of rows on `threads`, and the sets that meet across the
// bands' borders joined. False, with nothing found, when the outside could
// not be found in a few rounds, or the plane is too large to rank its blobs.
bool searchFilled(const cv::Mat& framed, FilledLists& lists, TaskThreads* threads,
                  LargestBlob& largest);

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_FILLED_SEARCH_H
