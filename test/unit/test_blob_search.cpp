// The ways of searching a plane for its largest blob against each other: on
// planes whose blobs are joined only across the bands of rows that the
// labelling works in apart, and on noise, with one search's lists kept for
// the next plane whatever its size.
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detection/blob_search.h"

namespace tandrik {

namespace {

// No blob is large enough to end a search early.
constexpr double NO_STOP = std::numeric_limits<double>::infinity();

// `plane` (0 is background) as the search takes it: 0 and 1 inside a
// one-pixel frame of 0.
cv::Mat framed(const cv::Mat& plane)
{
  cv::Mat f;
  cv::copyMakeBorder(plane, f, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::min(f, 1, f);
  return f;
}

LargestBlob search(const cv::Mat& plane, BlobSearch how, BlobSearchScratch* scratch = nullptr)
{
  cv::Mat f = framed(plane);
  return findLargestBlob(f, NO_STOP, how, scratch);
}

testing::AssertionResult sameBlob(const LargestBlob& got, const LargestBlob& want)
{
  if (got.found == want.found && got.area == want.area && got.start == want.start)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "found " << got.found << " area " << got.area << " at "
                                     << got.start << ", border scan: " << want.found << " area "
                                     << want.area << " at " << want.start;
}

// Teeth a pixel wide, two apart, from the top down to a bar along the
// bottom: each tooth is a blob of its own in every band but the last.
cv::Mat comb(cv::Size size)
{
  cv::Mat plane = cv::Mat::zeros(size, CV_8UC1);
  for (int x = 0; x < size.width; x += 3)
    plane.col(x).setTo(255);
  plane.row(size.height - 1).setTo(255);
  return plane;
}

// A comb whose teeth meet at a corner only: each tooth a diagonal step to
// the right of the one above it every other row.
cv::Mat diagonalComb(cv::Size size)
{
  cv::Mat plane = cv::Mat::zeros(size, CV_8UC1);
  for (int x = 0; x < size.width; x += 4)
    for (int y = 0; y < size.height; ++y)
      plane.at<std::uint8_t>(y, std::min(size.width - 1, x + (y / 2) % 2)) = 255;
  plane.row(size.height - 1).setTo(255);
  return plane;
}

// A ring, and in its hole a larger comb than any blob outside it.
cv::Mat combInARing(cv::Size size)
{
  cv::Mat plane = cv::Mat::zeros(size, CV_8UC1);
  cv::rectangle(plane, cv::Rect(cv::Point(0, 0), size), cv::Scalar(255), 1);
  const cv::Rect inside(4, 4, size.width - 8, size.height - 8);
  comb(inside.size()).copyTo(plane(inside));
  return plane;
}

// A square spiral wall a pixel wide with a corridor a pixel wide between its
// turns, open at the outside: the background reaches the corridor's inner
// end only round every turn, a round of the search for the outside for each
// turn; a large spiral takes more rounds than that search spends.
cv::Mat spiral(int side)
{
  cv::Mat plane = cv::Mat::zeros(side, side, CV_8UC1);
  cv::Point at(0, 0);
  int length = side - 1;
  // Right, down, left, up, each leg two shorter than the one two before.
  const cv::Point directions[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int leg = 0; length > 0; ++leg)
  {
    const cv::Point to = at + directions[leg % 4] * length;
    cv::line(plane, at, to, cv::Scalar(255));
    at = to;
    if (leg % 2 == 1 || leg == 0)
      length -= 2;
  }
  return plane;
}

cv::Mat noise(cv::Size size, double density, std::mt19937& rng)
{
  cv::Mat plane(size, CV_8UC1);
  std::bernoulli_distribution on(density);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      plane.at<std::uint8_t>(y, x) = on(rng) ? 255 : 0;
  return plane;
}

}  // namespace

TEST(BlobSearch, LabellingJoinsBlobsAcrossItsBands)
{
  // Heights around the band size and its multiples, up to a camera frame's.
  const cv::Size sizes[] = {{40, 47},   {40, 48},   {40, 49},  {64, 96},  {64, 97},
                            {130, 143}, {200, 240}, {64, 385}, {640, 480}, {130, 960}};
  for (const cv::Size size : sizes)
    for (const auto& shape : {std::make_pair("comb", comb(size)),
                              std::make_pair("diagonal comb", diagonalComb(size)),
                              std::make_pair("comb in a ring", combInARing(size)),
                              std::make_pair("upside-down comb", [&] {
                                cv::Mat flipped;
                                cv::flip(comb(size), flipped, 0);
                                return flipped;
                              }())})
    {
      const LargestBlob scanned = search(shape.second, BlobSearch::BorderScan);
      EXPECT_TRUE(scanned.found);
      EXPECT_TRUE(sameBlob(search(shape.second, BlobSearch::Labelled), scanned))
          << shape.first << " " << size;
      EXPECT_TRUE(sameBlob(search(shape.second, BlobSearch::Filled), scanned))
          << shape.first << " " << size;
      EXPECT_TRUE(sameBlob(search(shape.second, BlobSearch::Adaptive), scanned))
          << shape.first << " " << size;
    }
}

TEST(BlobSearch, NoiseGivesTheSameBlobWithListsKeptFromPlaneToPlane)
{
  std::mt19937 rng(7);
  BlobSearchScratch scratch;
  // Large, small, then mid-sized planes: the lists kept shrink and grow.
  const cv::Size sizes[] = {{1280, 960}, {160, 120}, {640, 480}, {97, 301}};
  for (const cv::Size size : sizes)
    for (const double density : {0.2, 0.32, 0.45, 0.6})
    {
      const cv::Mat plane = noise(size, density, rng);
      const LargestBlob scanned = search(plane, BlobSearch::BorderScan);
      const std::string what = std::to_string(density) + " on " + std::to_string(size.width) +
                               "x" + std::to_string(size.height);
      EXPECT_TRUE(sameBlob(search(plane, BlobSearch::Labelled, &scratch), scanned)) << what;
      EXPECT_TRUE(sameBlob(search(plane, BlobSearch::Filled, &scratch), scanned)) << what;
      EXPECT_TRUE(sameBlob(search(plane, BlobSearch::Adaptive, &scratch), scanned)) << what;
    }
}

TEST(BlobSearch, FilledSearchGivesWayWhereTheOutsideWindsRoundASpiral)
{
  for (const int side : {41, 200})
  {
    cv::Mat plane = spiral(side);
    // A blob in the spiral's heart, whose filled area decides the answer.
    cv::rectangle(plane, cv::Rect(side / 2 - 1, side / 2 - 1, 3, 3), cv::Scalar(255), cv::FILLED);
    const LargestBlob scanned = search(plane, BlobSearch::BorderScan);
    EXPECT_TRUE(scanned.found);
    EXPECT_TRUE(sameBlob(search(plane, BlobSearch::Filled), scanned)) << side;
    EXPECT_TRUE(sameBlob(search(plane, BlobSearch::Adaptive), scanned)) << side;
  }
}
}  // namespace tandrik
