// The blob search's face: the choice between the ways of searching, each in
// a unit of its own under blob_search/ (the border scan, the labelled and
// the filled search, and the pieces they share), and the lists they keep.
#include "detection/blob_search.h"

#include <cstdint>

#include "detection/blob_search/border_scan.h"
#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/filled_search.h"
#include "detection/blob_search/labelled_search.h"

namespace tandrik {

using namespace blobsearch;

struct BlobSearchScratch::Lists
{
  LabelledLists labelled;
  FilledLists filled;
};

BlobSearchScratch::BlobSearchScratch() : lists_(std::make_unique<Lists>()) {}
BlobSearchScratch::~BlobSearchScratch() = default;

namespace {

// A plane with more blobs than this is labelled: following every border
// costs more than labelling on several threads and following a few.
// (On camera frames the two cost the same at a few dozen blobs; a plane whose
// first blobs are large still has them followed by the scan, which stops at
// the first one above the area band.)
constexpr int BORDER_SCAN_BUDGET = 64;

// A plane whose first rows hold blobs at a rate that would give this many
// in the whole plane is searched by filling and labelling: past it, following
// the borders of the blobs whose box could hold the largest (those of noise
// are sprawling) costs more than finding the outside, which costs the same
// whatever the plane holds. (On the example photos, up to a few thousand
// blobs, the labelled search is the faster by about 0.1 ms a plane; on a dark
// noisy frame, 40,000 blobs, the filled one by a third.)
constexpr int FILLED_SEARCH_BLOBS = 10000;

}  // namespace

LargestBlob findLargestBlob(cv::Mat& framed, double stopArea, BlobSearch search,
                            BlobSearchScratch* scratch, TaskThreads* threads)
{
  LargestBlob largest;
  if (search == BlobSearch::BorderScan)
  {
    scanBorders(framed, stopArea, INT32_MAX, largest);
    return largest;
  }
  int rowsScanned = 0;
  if (search == BlobSearch::Adaptive &&
      scanBorders(framed, stopArea, BORDER_SCAN_BUDGET, largest, &rowsScanned))
    return largest;
  const bool fill =
      search == BlobSearch::Filled ||
      (search == BlobSearch::Adaptive &&
       static_cast<std::int64_t>(BORDER_SCAN_BUDGET) * (framed.rows - 2) >=
           static_cast<std::int64_t>(FILLED_SEARCH_BLOBS) * rowsScanned);

  largest = LargestBlob();
  std::unique_ptr<BlobSearchScratch> ownScratch;
  if (scratch == nullptr)
  {
    ownScratch = std::make_unique<BlobSearchScratch>();
    scratch = ownScratch.get();
  }
  if (fill && searchFilled(framed, scratch->lists().filled, threads, largest))
    return largest;
  searchLabelled(framed, stopArea, scratch->lists().labelled, threads, largest);
  return largest;
}

std::vector<cv::Point> outerBorder(cv::Mat& framed, cv::Point start)
{
  std::vector<cv::Point> points;
  followOuterBorder<true>(framed.ptr<Pixel>(start.y) + start.x,
                          static_cast<std::ptrdiff_t>(framed.step), start - cv::Point(1, 1), &points);
  return points;
}
}  // namespace tandrik
