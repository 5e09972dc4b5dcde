// Internal to the blob search: labelling a plane in bands of rows, one band
// a task on the finder's threads, and finding where the labels of one band
// meet those of the band above, to be joined. Both labelling searches share
// it, each with labels of its own kind.
#ifndef TANDRIK_BLOB_SEARCH_BANDS_H
#define TANDRIK_BLOB_SEARCH_BANDS_H

#include <algorithm>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_search/row_runs.h"
#include "detection/task_threads.h"

namespace tandrik {

namespace blobsearch {

// The label that stands for the blob of `blob`: union-find, halving the
// path on the way up.
inline int root(std::vector<int>& parent, int blob)
{
  while (parent[blob] != blob)
  {
    parent[blob] = parent[parent[blob]];
    blob = parent[blob];
  }
  return blob;
}

// Bands of at least this many rows, and at most this many bands: enough to
// keep the threads busy, few enough that the joins cost nothing.
constexpr int MIN_BAND_ROWS = 48;
constexpr int MAX_BANDS = 8;

// Labels the inside of `framed` in bands of rows on `threads`, band b by
// label(b, its rows), into `bands`, resized to their number.
template <typename Band, typename Label>
void labelInBands(const cv::Mat& framed, std::vector<Band>& bands, TaskThreads* threads,
                  const Label& label)
{
  const int rows = framed.rows - 2;
  const int bandCount = std::max(1, std::min(rows / MIN_BAND_ROWS, MAX_BANDS));
  bands.resize(static_cast<size_t>(bandCount));
  runTasks(threads, bandCount,
           [&](int b)
           { label(b, cv::Range(1 + rows * b / bandCount, 1 + rows * (b + 1) / bandCount)); });
}

// Calls touch(b, blob, blobAbove) for each run of band b's first row and
// each run of the last row of band b - 1 that it touches: where the bands'
// blobs are to be joined.
template <typename Band, typename Touch>
void forEachTouchAcrossBands(const std::vector<Band>& bands, const Touch& touch)
{
  for (size_t b = 1; b < bands.size(); ++b)
  {
    const RowRuns& above = bands[b - 1].above;
    for (const Run& run : bands[b].firstRow)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      for (int k = touching.first; k < touching.second; ++k)
        touch(b, run.blob, above.runs[static_cast<size_t>(k)].blob);
    }
  }
}

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_BANDS_H
