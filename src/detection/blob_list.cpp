// The blob list: the raster scan of the largest blob's border scan, keeping
// every outermost border it follows with its area, moments and box; on a
// noisy plane, the same scan over the blobs that can have an area (see
// blob_list.h).
#include "detection/blob_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include <opencv2/core/utility.hpp>

#include "detection/blob_list_pruning.h"
#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/outer_scan.h"

namespace tandrik {

using namespace blobsearch;

struct BlobListScratch::Lists
{
  PruningLists pruning;
  std::vector<Rank> ranks;
};

BlobListScratch::BlobListScratch() : lists_(std::make_unique<Lists>()) {}
BlobListScratch::~BlobListScratch() = default;

namespace {

// What the library's contour moments sum over a closed polygon, by Green's
// theorem: for each edge from (x0, y0) to (x1, y1), d = x0 * y1 - x1 * y0,
// twice the area is the sum of d, six times m10 that of d * (x0 + x1), six
// times m01 that of d * (y0 + y1). Summed here over the border's every step
// rather than over the corners the library keeps of it: the points it drops
// lie on straight runs, which add the same. In integers, so exact (the
// library's doubles hold these sums exactly too).
struct BorderSums
{
  std::int64_t a00 = 0, a10 = 0, a01 = 0;
  int left, top, right, bottom;
};

BorderSums followBorder(Pixel* start, std::ptrdiff_t step, cv::Point pt)
{
  const ChainSteps steps(step);
  BorderSums sums;
  sums.left = sums.right = pt.x;
  sums.top = sums.bottom = pt.y;
  BorderWalk walk;
  if (!walk.begin(start, pt, steps))
    return sums;
  for (;;)
  {
    const cv::Point from = walk.pt;
    const bool more = walk.step(step, steps);
    const cv::Point to = walk.pt;
    const std::int64_t d = std::int64_t{from.x} * to.y - std::int64_t{to.x} * from.y;
    sums.a00 += d;
    sums.a10 += d * (from.x + to.x);
    sums.a01 += d * (from.y + to.y);
    sums.left = std::min(sums.left, to.x);
    sums.right = std::max(sums.right, to.x);
    sums.top = std::min(sums.top, to.y);
    sums.bottom = std::max(sums.bottom, to.y);
    if (!more)
      break;
    walk.turnBack();
  }
  return sums;
}

// The blob as cv::contourArea, cv::moments and cv::boundingRect give it:
// the moments' scale factors signed by the contour's direction, as the
// library's, so that the centroid is the same double.
ContourBlob blobOf(const BorderSums& sums)
{
  const double sixth = sums.a00 > 0 ? 0.16666666666666666666666666666667 : -0.16666666666666666666666666666667;
  const double half = sums.a00 > 0 ? 0.5 : -0.5;
  const double m00 = static_cast<double>(sums.a00) * half;
  const double m10 = static_cast<double>(sums.a10) * sixth;
  const double m01 = static_cast<double>(sums.a01) * sixth;
  return ContourBlob{m00, cv::Point2d(m10 / m00, m01 / m00),
              cv::Rect(sums.left, sums.top, sums.right - sums.left + 1, sums.bottom - sums.top + 1)};
}

// Each outermost border the scan meets, followed and kept when its area lies
// in the band.
struct BorderLister
{
  const BlobListBounds& bounds;
  std::vector<ContourBlob>& blobs;
  std::ptrdiff_t step;
  int borders = 0;

  bool operator()(Pixel* start, cv::Point pt)
  {
    ++borders;
    const BorderSums sums = followBorder(start, step, pt);
    const double area = std::abs(static_cast<double>(sums.a00)) * 0.5;
    if (sums.a00 != 0 && area > bounds.areaMin && area < bounds.areaMax)
      blobs.push_back(blobOf(sums));
    return true;
  }
};

// A plane whose rows so far hold borders at a rate that would give this many
// in the whole plane is noise: following each costs more than the pruning,
// which costs about the same whatever the plane holds. (A dark noisy frame's
// planes hold 50,000 to 90,000, a photo's a few hundred.)
constexpr int NOISY_PLANE_BORDERS = 4000;
// Borders met before the rate is trusted.
constexpr int FEW_BORDERS = 64;

bool looksNoisy(int borders, int rowsScanned, int rows)
{
  return borders >= FEW_BORDERS && static_cast<std::int64_t>(borders) * rows >=
                                       static_cast<std::int64_t>(NOISY_PLANE_BORDERS) * rowsScanned;
}

// From the noisy plane's ranked blobs, those in the band, largest first and
// of equal areas the later found, as the library lists them; each followed
// from its first pixel for its moments and box.
void listRankedBlobs(cv::Mat& framed, const BlobListBounds& bounds, std::vector<Rank>& ranks,
                     std::vector<ContourBlob>& blobs)
{
  const auto outOfBand = [&](Rank rank)
  {
    const double area = static_cast<double>(rank >> RANK_AREA_SHIFT) * 0.5;
    return !(area > bounds.areaMin && area < bounds.areaMax);
  };
  ranks.erase(std::remove_if(ranks.begin(), ranks.end(), outOfBand), ranks.end());
  const auto listed = static_cast<std::ptrdiff_t>(std::min(ranks.size(), bounds.maxBlobs));
  std::partial_sort(ranks.begin(), ranks.begin() + listed, ranks.end(), std::greater<Rank>());
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(framed.step);
  const int cols = framed.cols;
  blobs.clear();
  for (auto rank = ranks.begin(); rank != ranks.begin() + listed; ++rank)
  {
    const auto place = static_cast<int>(*rank & RANK_PLACE_MASK);
    const cv::Point first(place % cols, place / cols);
    blobs.push_back(blobOf(followBorder(framed.ptr<Pixel>(first.y) + first.x, step, first - cv::Point(1, 1))));
  }
}

// The library lists the contours last found first; of equal areas, that
// order stays. The largest are kept.
void orderBlobs(const BlobListBounds& bounds, std::vector<ContourBlob>& blobs)
{
  std::reverse(blobs.begin(), blobs.end());
  std::stable_sort(blobs.begin(), blobs.end(), [](const ContourBlob& a, const ContourBlob& b) { return a.area > b.area; });
  if (blobs.size() > bounds.maxBlobs)
    blobs.resize(bounds.maxBlobs);
}

}  // namespace

void listBlobs(cv::Mat& framed, const BlobListBounds& bounds, std::vector<ContourBlob>& blobs, BlobListScratch* scratch,
               TaskThreads* threads, int alongside)
{
  CV_Assert(framed.type() == CV_8UC1 && framed.rows >= 2 && framed.cols >= 2);
  blobs.clear();
  BorderLister lister{bounds, blobs, static_cast<std::ptrdiff_t>(framed.step)};
  const int rows = framed.rows - 2;
  int y = 1;
  // Row by row, until the plane looks like noise.
  for (; y <= rows; ++y)
  {
    scanOuterBorders(framed, y, y + 1, lister);
    if (y < rows && looksNoisy(lister.borders, y, rows))
      break;
  }
  if (y > rows)
  {
    orderBlobs(bounds, blobs);
    if (scratch != nullptr)
      scratch->setLastWork(static_cast<std::size_t>(lister.borders));
    return;
  }
  std::unique_ptr<BlobListScratch> ownScratch;
  if (scratch == nullptr)
  {
    ownScratch = std::make_unique<BlobListScratch>();
    scratch = ownScratch.get();
  }
  BlobListScratch::Lists& lists = scratch->lists();
  // A noisy plane's bits cost about as much as the borders of a plane that
  // just passes for noise, and then some for each blob labelled.
  if (rankBlobsWithArea(framed, lists.pruning, lists.ranks, threads, std::max(1, cv::getNumThreads() - alongside)))
  {
    scratch->setLastWork(static_cast<std::size_t>(NOISY_PLANE_BORDERS) + lists.ranks.size());
    listRankedBlobs(framed, bounds, lists.ranks, blobs);
  }
  else
  {
    scanOuterBorders(framed, y + 1, rows + 1, lister);
    orderBlobs(bounds, blobs);
    scratch->setLastWork(static_cast<std::size_t>(lister.borders));
  }
}

}  // namespace tandrik
