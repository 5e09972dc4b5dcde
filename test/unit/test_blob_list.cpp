// The blob list against the library's outer contours and their measures:
// hand-made planes whose blobs are written out, and generated planes against
// cv::findContours, cv::contourArea, cv::moments and cv::boundingRect.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "blob_list_reference.h"
#include "detection/blob_list.h"
#include "detection/task_threads.h"
#include "scenes.h"

namespace tandrik {

namespace {

constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();

std::vector<ContourBlob> listed(const cv::Mat& plane, const BlobListBounds& bounds)
{
  cv::Mat framed = framedPlane(plane);
  std::vector<ContourBlob> blobs{ContourBlob{1.0, {}, {}}};  // replaced
  listBlobs(framed, bounds, blobs);
  return blobs;
}

// Pixels on at `density`, independently.
cv::Mat noise(cv::Size size, double density, std::mt19937& rng)
{
  cv::Mat p(size, CV_8UC1);
  std::bernoulli_distribution on(density);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      p.at<std::uint8_t>(y, x) = on(rng) ? 1 : 0;
  return p;
}

// A square spiral wall a pixel wide with a corridor a pixel wide between its
// turns, open at the outside, drawn on `p` at `at`: the background reaches
// its heart only round every turn, more rounds than a search for a plane's
// outside spends on a large one.
void drawSpiral(cv::Mat& p, cv::Point at, int side)
{
  p(cv::Rect(at.x - 1, at.y - 1, side + 2, side + 2)).setTo(0);
  cv::Point end = at;
  int length = side - 1;
  const cv::Point directions[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int leg = 0; length > 0; ++leg)
  {
    const cv::Point to = end + directions[leg % 4] * length;
    cv::line(p, end, to, cv::Scalar(1));
    end = to;
    if (leg % 2 == 1 || leg == 0)
      length -= 2;
  }
}

cv::Mat plane(cv::Size size, const std::vector<cv::Rect>& boxes)
{
  cv::Mat p = cv::Mat::zeros(size, CV_8UC1);
  for (const cv::Rect& box : boxes)
    p(box).setTo(1);
  return p;
}

}  // namespace

// Planes whose blobs are worked out by hand: a square's contour runs through
// its border pixels' centres, so a w x h box has area (w - 1)(h - 1) and its
// centre as centroid.
TEST(BlobList, HandMadePlanes)
{
  const BlobListBounds anyArea{0.0, NO_LIMIT, 100};
  struct Case
  {
    std::string what;
    cv::Mat plane;
    BlobListBounds bounds;
    std::vector<ContourBlob> want;
  };
  cv::Mat ring = plane({20, 20}, {cv::Rect(2, 2, 15, 15)});
  ring(cv::Rect(5, 5, 9, 9)).setTo(0);
  ring(cv::Rect(8, 8, 3, 3)).setTo(1);  // an island in the ring's hole
  cv::Mat triangle = cv::Mat::zeros(10, 10, CV_8UC1);
  for (int y = 0; y < 5; ++y)
    triangle(cv::Rect(2, 2 + y, y + 1, 1)).setTo(1);  // corners (2,2), (2,6), (6,6)
  const std::vector<Case> cases = {
      {"empty plane", cv::Mat::zeros(8, 9, CV_8UC1), anyArea, {}},
      {"one square", plane({10, 10}, {cv::Rect(2, 3, 3, 3)}), anyArea, {{4.0, {3.0, 4.0}, cv::Rect(2, 3, 3, 3)}}},
      {"a lone pixel and a line have area 0",
       plane({10, 10}, {cv::Rect(1, 1, 1, 1), cv::Rect(4, 2, 1, 5)}),
       {-1.0, NO_LIMIT, 100},
       {}},
      {"the whole plane, touching every border", plane({6, 5}, {cv::Rect(0, 0, 6, 5)}), anyArea,
       {{20.0, {2.5, 2.0}, cv::Rect(0, 0, 6, 5)}}},
      {"blobs in the corners",
       plane({12, 10}, {cv::Rect(0, 0, 2, 2), cv::Rect(9, 7, 3, 3)}),
       anyArea,
       {{4.0, {10.0, 8.0}, cv::Rect(9, 7, 3, 3)}, {1.0, {0.5, 0.5}, cv::Rect(0, 0, 2, 2)}}},
      {"a ring with an island in its hole: only the ring", ring, anyArea,
       {{196.0, {9.0, 9.0}, cv::Rect(2, 2, 15, 15)}}},
      // A triangle's centroid is the mean of its corners.
      {"a triangle", triangle, anyArea, {{8.0, {10.0 / 3.0, 14.0 / 3.0}, cv::Rect(2, 2, 5, 5)}}},
      // Equal areas: the one found later (lower in the plane) first.
      {"ties in area",
       plane({20, 20}, {cv::Rect(1, 1, 3, 4), cv::Rect(10, 2, 4, 3), cv::Rect(2, 12, 3, 4)}),
       anyArea,
       {{6.0, {3.0, 13.5}, cv::Rect(2, 12, 3, 4)},
        {6.0, {11.5, 3.0}, cv::Rect(10, 2, 4, 3)},
        {6.0, {2.0, 2.5}, cv::Rect(1, 1, 3, 4)}}},
      {"strictly inside the area band, at most two, the largest",
       plane({30, 30}, {cv::Rect(1, 1, 2, 2), cv::Rect(5, 1, 3, 3), cv::Rect(10, 1, 4, 4), cv::Rect(1, 10, 5, 5),
                        cv::Rect(10, 10, 6, 6)}),
       {1.0, 25.0, 2},
       {{16.0, {3.0, 12.0}, cv::Rect(1, 10, 5, 5)}, {9.0, {11.5, 2.5}, cv::Rect(10, 1, 4, 4)}}},
  };
  for (const Case& c : cases)
  {
    EXPECT_TRUE(sameBlobs(listed(c.plane, c.bounds), c.want, 1e-12)) << c.what;
    EXPECT_TRUE(sameBlobs(referenceBlobs(c.plane, c.bounds), c.want, 1e-12)) << c.what << " (the library's)";
  }
}

// Generated planes of every kind of blob, at the default area band and at
// none, against the library's contours.
TEST(BlobList, GeneratedPlanesAsTheLibrarysContours)
{
  std::mt19937 rng(45);
  const BlobListBounds bands[] = {BlobListBounds(), {0.0, NO_LIMIT, 1000000}, {10.0, 400.0, 5}};
  for (int n = 0; n < 300; ++n)
  {
    const cv::Size size(40 + static_cast<int>(rng() % 300), 30 + static_cast<int>(rng() % 200));
    const cv::Mat p = n % 2 == 0 ? scenes::generatedPlane(size, rng) : scenes::pruningPlane(size, rng);
    for (const BlobListBounds& bounds : bands)
      ASSERT_TRUE(sameBlobs(listed(p, bounds), referenceBlobs(p, bounds)))
          << "plane " << n << " of " << size << ", areas (" << bounds.areaMin << ", " << bounds.areaMax
          << "), at most " << bounds.maxBlobs;
  }
}

}  // namespace tandrik

namespace tandrik {

namespace {

// Which way a listing went, as BlobListScratch::lastWork tells it: a scan
// that follows every border counts each of the library's outermost
// contours; the bit path counts a fixed cost, that of a plane of 4000
// borders, and one for each blob with an area it ranks. So a plane of
// specks lists at a fraction of the scan's count.
enum class Path
{
  Scan,
  Bits
};

constexpr std::size_t BIT_PATH_COST = 4000;

testing::AssertionResult wentBy(Path path, const ContourCounts& counts, std::size_t work)
{
  const std::size_t want = path == Path::Scan ? counts.all : BIT_PATH_COST + counts.withArea;
  if (work == want)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "work " << work << ", wanted " << want << " for the "
                                     << (path == Path::Scan ? "scan" : "bit path") << " (" << counts.all
                                     << " contours, " << counts.withArea << " with area)";
}

// A clock that never moves: every run follows the last at once, so each is
// shared, however long the library's contours took between them.
std::chrono::steady_clock::time_point stoppedClock()
{
  return std::chrono::steady_clock::time_point();
}

// Lists `plane` in every band against the library's contours, and checks
// that it went by `path` each time; on the caller alone, and with its rows
// in bands shared among four threads, so that blobs cross where bands meet.
void expectAsTheLibrary(const cv::Mat& plane, Path path, const std::string& what, BlobListScratch& scratch)
{
  const BlobListBounds bands[] = {BlobListBounds(), {0.0, NO_LIMIT, 1000000}, {1.5, 60.0, 7}};
  const ContourCounts counts = referenceContourCounts(plane);
  const int libraryThreads = cv::getNumThreads();
  cv::setNumThreads(4);
  TaskThreads threads(stoppedClock);
  for (TaskThreads* sharing : {static_cast<TaskThreads*>(nullptr), &threads})
    for (const BlobListBounds& bounds : bands)
    {
      cv::Mat framed = framedPlane(plane);
      std::vector<ContourBlob> blobs;
      listBlobs(framed, bounds, blobs, &scratch, sharing);
      const std::string where = what + ", areas (" + std::to_string(bounds.areaMin) + ", " +
                                std::to_string(bounds.areaMax) + "), at most " + std::to_string(bounds.maxBlobs) +
                                (sharing != nullptr ? ", in bands" : "");
      EXPECT_TRUE(sameBlobs(blobs, referenceBlobs(plane, bounds))) << where;
      EXPECT_TRUE(wentBy(path, counts, scratch.lastWork())) << where;
    }
  cv::setNumThreads(libraryThreads);
}

// A serpentine a pixel wide: `legs` columns of `height` pixels two apart,
// joined in turn below and above by a pixel diagonal to both, with a 3 x 3
// block diagonal to each free end, in a cleared box at `at` open to the
// top edge (so that no blob of specks round it makes it a hole). No square
// holds three of its pixels but the blocks', from which a kept blob grows
// along it, turning back at every leg: the two meet only after many rounds
// of growth, while the background reaches every corridor, open straight at
// one end, at once.
void drawSerpentine(cv::Mat& p, cv::Point at, int legs, int height)
{
  const int last = at.x + 2 * (legs - 1);
  p(cv::Rect(at.x - 5, at.y - 5, last - at.x + 11, height + 10)).setTo(0);
  p(cv::Rect(at.x - 5, 0, 10, at.y)).setTo(0);
  for (int leg = 0; leg < legs; ++leg)
  {
    const int x = at.x + 2 * leg;
    cv::line(p, {x, at.y}, {x, at.y + height - 1}, cv::Scalar(1));
    if (leg + 1 < legs)
      p.at<std::uint8_t>(leg % 2 == 0 ? at.y + height : at.y - 1, x + 1) = 1;
  }
  p(cv::Rect(at.x - 3, at.y - 3, 3, 3)).setTo(1);
  p(cv::Rect(last + 1, legs % 2 == 0 ? at.y - 3 : at.y + height, 3, 3)).setTo(1);
}

}  // namespace

// Planes of tens of thousands of specks, which the list measures on bits,
// with what that must not miss: rings of diagonal steps, whose area comes
// from their holes alone (no square holds three of their pixels), blobs in
// their holes, a one-pixel staircase, blobs of equal area and blobs at the
// plane's edges; against the library's contours. Sparse specks with the
// same blobs are scanned. And a spiral among the specks, round which the
// outside is not found in a few rounds, and a serpentine, along which its
// blob is not grown in a few: the list is the library's still, by the scan.
TEST(BlobList, NoisyPlanesAsTheLibrarysContours)
{
  std::mt19937 rng(7);
  BlobListScratch scratch;
  const auto diamond = [](cv::Mat& p, cv::Point c, int r)
  {
    p(cv::Rect(c.x - r - 1, c.y - r - 1, 2 * r + 3, 2 * r + 3)).setTo(0);
    const cv::Point corners[] = {c + cv::Point(0, -r), c + cv::Point(r, 0), c + cv::Point(0, r), c + cv::Point(-r, 0)};
    for (int i = 0; i < 4; ++i)
      cv::line(p, corners[i], corners[(i + 1) % 4], cv::Scalar(1), 1, cv::LINE_8);
  };
  for (const double density : {0.002, 0.05, 0.15, 0.3, 0.45})
  {
    const Path path = density < 0.01 ? Path::Scan : Path::Bits;
    const std::string what = "density " + std::to_string(density);
    cv::Mat p = noise(cv::Size(640, 480), density, rng);
    diamond(p, {100, 100}, 9);  // area 162
    diamond(p, {200, 100}, 1);  // area 2, one pixel of hole
    diamond(p, {300, 100}, 20);
    p(cv::Rect(290, 90, 21, 21)).setTo(1);  // a large blob in a ring's hole
    diamond(p, {400, 100}, 6);
    p.at<std::uint8_t>(100, 400) = 1;  // a speck in a ring's hole
    for (int i = 0; i < 60; ++i)  // a staircase: half squares alone
    {
      p.at<std::uint8_t>(200 + i, 100 + i) = 1;
      p.at<std::uint8_t>(200 + i, 101 + i) = 1;
    }
    for (const cv::Point corner : {cv::Point(400, 300), cv::Point(500, 300), cv::Point(450, 400)})
    {
      p(cv::Rect(corner.x - 1, corner.y - 1, 10, 10)).setTo(0);
      p(cv::Rect(corner, cv::Size(8, 8))).setTo(1);  // three of area 49
    }
    p(cv::Rect(0, 0, 12, 12)).setTo(1);
    p(cv::Rect(628, 468, 12, 12)).setTo(1);
    expectAsTheLibrary(p, path, what, scratch);
    if (density == 0.05 || density == 0.3)  // sparse and dense specks round it
    {
      cv::Mat serpentine = p.clone();
      drawSerpentine(serpentine, {330, 150}, 120, 40);
      expectAsTheLibrary(serpentine, Path::Scan, "with a serpentine, " + what, scratch);
    }
    drawSpiral(p, {100, 250}, 201);
    p(cv::Rect(199, 349, 3, 3)).setTo(1);  // a blob in the spiral's heart
    expectAsTheLibrary(p, Path::Scan, "with a spiral, " + what, scratch);
  }
}

// Blobs laid across row 120, where the first two of a 480-row plane's four
// bands meet, among specks that keep it on the bit path but cross no
// border themselves: two squares that touch across it only at a corner,
// and an L of three pixels split by it, kept for its square, which only
// the band below sees whole, and so spread back up into the band above.
TEST(BlobList, BlobsWhereBandsMeetAsTheLibrarysContours)
{
  std::mt19937 rng(5);
  BlobListScratch scratch;
  cv::Mat p = noise(cv::Size(640, 480), 0.15, rng);
  for (const int border : {120, 240, 360})  // no speck crosses a border but these blobs
    p(cv::Rect(0, border - 3, 640, 6)).setTo(0);
  p(cv::Rect(95, 108, 22, 24)).setTo(0);
  p(cv::Rect(100, 114, 6, 6)).setTo(1);  // rows 114-119
  p(cv::Rect(106, 120, 6, 6)).setTo(1);  // rows 120-125, its corner on the other's
  p(cv::Rect(195, 115, 12, 10)).setTo(0);
  p.at<std::uint8_t>(119, 200) = 1;
  p.at<std::uint8_t>(120, 200) = 1;
  p.at<std::uint8_t>(120, 201) = 1;
  expectAsTheLibrary(p, Path::Bits, "blobs where bands meet", scratch);
}

// Noise on planes whose rows end at and about the end of a word of bits,
// once the frame is added (64 and 128 columns): blobs across and at the
// last word's edge, against the library's contours, by the bit path.
TEST(BlobList, NoisyPlanesAtWordEdges)
{
  std::mt19937 rng(11);
  BlobListScratch scratch;
  for (const int width : {61, 62, 63, 64, 65, 126, 127, 128})
    for (const auto& [height, density] : {std::pair(900, 0.15), std::pair(901, 0.2)})
    {
      const cv::Mat p = noise(cv::Size(width, height), density, rng);
      expectAsTheLibrary(p, Path::Bits,
                         std::to_string(width) + " x " + std::to_string(height) + ", density " + std::to_string(density),
                         scratch);
    }
}

}  // namespace tandrik
