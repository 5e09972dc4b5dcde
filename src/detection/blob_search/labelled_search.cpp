// The labelled search: every blob labelled with its box, and the borders
// followed of those that may be the largest (see labelled_search.h).
#include "detection/blob_search/labelled_search.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include <opencv2/core/utility.hpp>

#include "detection/blob_search/bands.h"
#include "detection/blob_search/border_walk.h"
#include "detection/task_threads.h"

namespace tandrik {

namespace blobsearch {

namespace {

// Blobs are numbered in the raster order of their first pixels, so the
// lower number keeps its first pixel.
int join(std::vector<int>& parent, std::vector<Blob>& blobs, int a, int b)
{
  a = root(parent, a);
  b = root(parent, b);
  if (a == b)
    return a;
  if (b < a)
    std::swap(a, b);
  parent[b] = a;
  Blob& kept = blobs[a];
  const Blob& gone = blobs[b];
  kept.left = std::min(kept.left, gone.left);
  kept.right = std::max(kept.right, gone.right);
  kept.bottom = std::max(kept.bottom, gone.bottom);
  return a;
}

TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
void labelBand(const cv::Mat& framed, cv::Range rows, BandLabels& band)
{
  std::vector<int>& parent = band.parent;
  std::vector<Blob>& blobs = band.blobs;
  parent.clear();
  blobs.clear();
  band.above.clear(framed.cols);
  for (int y = rows.start; y < rows.end; ++y)
  {
    RowRuns& above = band.above;
    RowRuns& here = band.here;
    here.find(framed.ptr<Pixel>(y), framed.cols);
    for (Run& run : here.runs)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      run.blob = -1;
      for (int k = touching.first; k < touching.second; ++k)
      {
        const int blobAbove = above.runs[static_cast<size_t>(k)].blob;
        run.blob = run.blob < 0 ? root(parent, blobAbove)
                                : join(parent, blobs, run.blob, blobAbove);
      }
      if (run.blob < 0)
      {
        run.blob = static_cast<int>(blobs.size());
        parent.push_back(run.blob);
        blobs.push_back(Blob{run.start, run.end, y, y, cv::Point(run.start, y)});
        continue;
      }
      Blob& blob = blobs[static_cast<size_t>(run.blob)];
      blob.left = std::min(blob.left, run.start);
      blob.right = std::max(blob.right, run.end);
      blob.bottom = y;
    }
    if (y == rows.start)
      band.firstRow = here.runs;
    std::swap(band.above, band.here);
  }
}

// Every blob of the plane with its box; the roots of `parent` are the blobs.
// Bands of rows are labelled apart on `threads`, then numbered
// one after another (which keeps the raster order) and joined where their
// first and last rows touch.
void labelBlobs(const cv::Mat& framed, std::vector<BandLabels>& bands, std::vector<int>& parent,
                std::vector<Blob>& blobs, TaskThreads* threads)
{
  labelInBands(framed, bands, threads,
               [&](int b, cv::Range rows) { labelBand(framed, rows, bands[static_cast<size_t>(b)]); });

  parent.clear();
  blobs.clear();
  std::vector<int> offsets;
  for (const BandLabels& band : bands)
  {
    const int offset = static_cast<int>(blobs.size());
    offsets.push_back(offset);
    for (const int p : band.parent)
      parent.push_back(p + offset);
    blobs.insert(blobs.end(), band.blobs.begin(), band.blobs.end());
  }
  forEachTouchAcrossBands(bands,
                          [&](size_t b, int blob, int blobAbove)
                          { join(parent, blobs, blob + offsets[b], blobAbove + offsets[b - 1]); });
}

bool laterInRaster(cv::Point a, cv::Point b)
{
  return a.y > b.y || (a.y == b.y && a.x > b.x);
}

// Whether a blob of `area` whose first pixel is `first` comes before
// `largest` in the library's list of the largest: larger, or as large and
// found later.
bool outranks(double area, cv::Point first, const LargestBlob& largest)
{
  return area > 0.0 &&
         (area > largest.area || (area == largest.area && laterInRaster(first, largest.start)));
}

// The contour area of the blob whose first pixel is `first`, in `framed`.
double blobArea(cv::Mat& framed, cv::Point first)
{
  return contourArea(followOuterBorder<false>(framed.ptr<Pixel>(first.y) + first.x,
                                              static_cast<std::ptrdiff_t>(framed.step),
                                              first - cv::Point(1, 1), nullptr));
}

// The contour areas of the blobs whose first pixels are `firsts`, in
// `framed`. A step along a border waits on the step before it (the pixel it
// arrives at decides the next), so the borders are followed a few at once,
// a step of each in turn: the processor overlaps the waits. Borders of
// different blobs never touch the same pixel, so each is followed as it
// would be alone.
void blobAreas(cv::Mat& framed, const cv::Point* firsts, int count, double* areas)
{
  const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(framed.step);
  const ChainSteps steps(rowStep);
  int next = 0;
  // Starts `walk` on the next blob that has a border to follow; a lone
  // pixel has area 0 at once.
  const auto startNext = [&](BorderWalk& walk, int& blob)
  {
    while (next < count)
    {
      blob = next++;
      const cv::Point first = firsts[blob];
      if (walk.begin(framed.ptr<Pixel>(first.y) + first.x, first - cv::Point(1, 1), steps))
        return true;
      areas[blob] = 0.0;
    }
    return false;
  };
  // Two walks, kept apart (not in an array) so that they stay in registers.
  BorderWalk one, two;
  int blobOne = 0, blobTwo = 0;
  bool oneOn = startNext(one, blobOne);
  bool twoOn = oneOn && startNext(two, blobTwo);
  while (oneOn && twoOn)
  {
    const bool oneGoesOn = one.step(rowStep, steps);
    const bool twoGoesOn = two.step(rowStep, steps);
    one.turnBack();
    two.turnBack();
    if (!oneGoesOn)
    {
      areas[blobOne] = contourArea(one.doubleArea);
      oneOn = startNext(one, blobOne);
    }
    if (!twoGoesOn)
    {
      areas[blobTwo] = contourArea(two.doubleArea);
      twoOn = startNext(two, blobTwo);
    }
  }
  BorderWalk& last = oneOn ? one : two;
  int& lastBlob = oneOn ? blobOne : blobTwo;
  for (bool on = oneOn || twoOn; on; on = startNext(last, lastBlob))
  {
    while (last.step(rowStep, steps))
      last.turnBack();
    areas[lastBlob] = contourArea(last.doubleArea);
  }
}

}  // namespace

void searchLabelled(cv::Mat& framed, double stopArea, LabelledLists& lists,
                    TaskThreads* threads, LargestBlob& largest)
{
  std::vector<int>& parent = lists.parent;
  std::vector<Blob>& blobs = lists.blobs;
  labelBlobs(framed, lists.bands, parent, blobs, threads);

  // Only the roots are blobs; the other labels were joined to them.
  std::vector<std::int64_t>& bounds = lists.bounds;
  bounds.resize(blobs.size());
  size_t widest = 0;
  for (size_t b = 0; b < blobs.size(); ++b)
  {
    bounds[b] = static_cast<std::int64_t>(parent[b] == static_cast<int>(b)) *
                (blobs[b].right - blobs[b].left) * (blobs[b].bottom - blobs[b].top);
    if (bounds[b] > bounds[widest])
      widest = b;
  }
  if (bounds.empty() || bounds[widest] == 0)
    return;

  // The blob of the largest box first, as the order below would take it:
  // its area is a floor for the answer, below which no box need be ordered.
  const cv::Point widestFirst = blobs[widest].first;
  const double widestArea = blobArea(framed, widestFirst);
  if (outranks(widestArea, widestFirst, largest))
    largest = LargestBlob{true, widestArea, widestFirst};
  if (largest.area >= stopArea)
    return;
  bounds[widest] = 0;
  BoundOrder& order = lists.order;
  order.arrange(bounds, largest.area);

  std::mutex searchState;  // guards `order`, `largest` and `done`
  bool done = false;
  const auto follower = [&](int)
  {
    // A few blobs at a time, so that the followers seldom wait for each
    // other; the areas found are counted in when the next few are taken.
    constexpr int BATCH = 16;
    std::array<cv::Point, BATCH> firsts;
    std::array<double, BATCH> areas;
    int count = 0;
    for (;;)
    {
      {
        const std::lock_guard<std::mutex> lock(searchState);
        for (int i = 0; i < count; ++i)
          if (outranks(areas[i], firsts[i], largest))
            largest = LargestBlob{true, areas[i], firsts[i]};
        done = done || largest.area >= stopArea;
        count = 0;
        int blob = 0;
        while (!done && count < BATCH && order.next(largest.area, blob))
          firsts[count++] = blobs[static_cast<size_t>(blob)].first;
      }
      if (count == 0)
        return;
      blobAreas(framed, firsts.data(), count, areas.data());
    }
  };
  runTasks(threads, std::max(1, cv::getNumThreads()), follower);
}

}  // namespace blobsearch
}  // namespace tandrik
