// What the blob list is held to: the library's outer contours of a plane,
// measured by its contour functions and kept and ordered as the list keeps
// them, and the comparison of two lists.
#ifndef TANDRIK_TEST_BLOB_LIST_REFERENCE_H
#define TANDRIK_TEST_BLOB_LIST_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detection/blob_list.h"

namespace tandrik {

// `plane` (0 is background) as the list takes it: 0 and 1 inside a
// one-pixel frame of 0.
inline cv::Mat framedPlane(const cv::Mat& plane)
{
  cv::Mat f;
  cv::copyMakeBorder(plane, f, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::min(f, 1, f);
  return f;
}

// cv::findContours' outermost contours with cv::contourArea, cv::moments
// and cv::boundingRect: those of area strictly inside the band (and above 0,
// which has no centroid), largest first, of equal areas in the library's
// order, at most maxBlobs.
inline std::vector<ContourBlob> referenceBlobs(const cv::Mat& plane, const BlobListBounds& bounds)
{
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(plane.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<ContourBlob> blobs;
  for (const std::vector<cv::Point>& contour : contours)
  {
    const double area = cv::contourArea(contour);
    if (!(area > bounds.areaMin && area < bounds.areaMax && area > 0.0))
      continue;
    const cv::Moments m = cv::moments(contour);
    blobs.push_back(ContourBlob{area, cv::Point2d(m.m10 / m.m00, m.m01 / m.m00), cv::boundingRect(contour)});
  }
  std::stable_sort(blobs.begin(), blobs.end(), [](const ContourBlob& a, const ContourBlob& b) { return a.area > b.area; });
  if (blobs.size() > bounds.maxBlobs)
    blobs.resize(bounds.maxBlobs);
  return blobs;
}

// How many outermost contours cv::findContours lists for `plane`, and how
// many of them have a cv::contourArea above 0.
struct ContourCounts
{
  std::size_t all = 0, withArea = 0;
};

inline ContourCounts referenceContourCounts(const cv::Mat& plane)
{
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(plane.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  ContourCounts counts;
  counts.all = contours.size();
  for (const std::vector<cv::Point>& contour : contours)
    counts.withArea += cv::contourArea(contour) > 0.0 ? 1 : 0;
  return counts;
}

// The same blobs in the same order, to the last bit of every measure, or
// with centroids within `tolerance` (for values worked out by hand, which
// the doubles may not hold).
inline testing::AssertionResult sameBlobs(const std::vector<ContourBlob>& got, const std::vector<ContourBlob>& want,
                                          double tolerance = 0.0)
{
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
  {
    if (i >= got.size())
      return testing::AssertionFailure() << got.size() << " blobs, " << want.size() << " wanted; first missing: area "
                                         << want[i].area << " at " << want[i].centroid << " box " << want[i].box;
    if (i >= want.size())
      return testing::AssertionFailure() << got.size() << " blobs, " << want.size() << " wanted; first extra: area "
                                         << got[i].area << " at " << got[i].centroid << " box " << got[i].box;
    const ContourBlob& g = got[i];
    const ContourBlob& w = want[i];
    const cv::Point2d off = g.centroid - w.centroid;
    if (g.area != w.area || std::abs(off.x) > tolerance || std::abs(off.y) > tolerance ||
        !(g.centroid == g.centroid) || g.box != w.box)
      return testing::AssertionFailure() << "blob " << i << " of " << want.size() << ": area " << g.area << " at "
                                         << g.centroid << " box " << g.box << ", wanted area " << w.area << " at "
                                         << w.centroid << " box " << w.box;
  }
  return testing::AssertionSuccess();
}

}  // namespace tandrik

#endif  // TANDRIK_TEST_BLOB_LIST_REFERENCE_H
