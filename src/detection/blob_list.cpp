// The blob list: the border scan of the largest blob's search, keeping every
// outermost border it follows with its area, moments and box (see
// blob_list.h).
#include "detection/blob_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/next_change.h"

namespace tandrik {

using namespace blobsearch;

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

}  // namespace

void listBlobs(cv::Mat& framed, const BlobListBounds& bounds, std::vector<ContourBlob>& blobs)
{
  CV_Assert(framed.type() == CV_8UC1 && framed.rows >= 2 && framed.cols >= 2);
  blobs.clear();
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(framed.step);
  const int width = framed.cols - 1;
  // The raster scan of the library's contour search in its outermost mode,
  // as the border scan of the largest blob's search runs it.
  for (int y = 1; y < framed.rows - 1; ++y)
  {
    Pixel* row = framed.ptr<Pixel>(y);
    // The last border mark met at a change of pixel value in this row.
    int lnbd = 0;
    int prev = 0;
    int x = 1;
    for (;;)
    {
      x = nextChange(row, x, width, prev);
      if (x >= width)
        break;
      const int p = row[x];
      bool startsOuterContour = prev == 0 && p == 1;
      if (p == 0 && prev == BORDER_MARK)
        lnbd = x - 1;  // leaving a marked pixel into a hole
      // Holes are not followed, nor the outer borders of blobs that lie
      // inside another's outer border.
      if (startsOuterContour && row[lnbd] > 0)
        startsOuterContour = false;
      if (startsOuterContour)
      {
        const BorderSums sums = followBorder(row + x, step, cv::Point(x - 1, y - 1));
        const double area = std::abs(static_cast<double>(sums.a00)) * 0.5;
        if (sums.a00 != 0 && area > bounds.areaMin && area < bounds.areaMax)
          blobs.push_back(blobOf(sums));
        prev = row[x];
        ++x;
        continue;
      }
      prev = p;
      if ((prev & -2) != 0)
        lnbd = x;
      ++x;
    }
  }
  // The library lists the contours last found first; of equal areas, that
  // order stays.
  std::reverse(blobs.begin(), blobs.end());
  std::stable_sort(blobs.begin(), blobs.end(), [](const ContourBlob& a, const ContourBlob& b) { return a.area > b.area; });
  if (blobs.size() > bounds.maxBlobs)
    blobs.resize(bounds.maxBlobs);
}

}  // namespace tandrik
