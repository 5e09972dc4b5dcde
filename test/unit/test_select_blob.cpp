/*
 * Draws shapes on blank planes and checks what selectBlob leaves of them, where it puts the centre
 * and whether it reports a find. The function works in place: it takes the largest outer contour,
 * keeps it filled if its area lies in the band, and clears the rest. The tests reach it through
 * select(), which hands it a copy, so the drawn plane stays as the reference. The last test checks
 * blobCentre alone, on moments set by hand.
 */
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "detection/marker_detection.h"

namespace tandrik {

using fixtures::emptyPlane;
using fixtures::fillRect;
using fixtures::samePixels;

namespace {

struct Selection
{
  cv::Mat plane;
  cv::Point centre{0, 0};
  bool found = false;
};

Selection select(const cv::Mat& plane)
{
  Selection s;
  // The clone matters: cv::Mat copies share their pixels, so without it selectBlob would alter the
  // caller's plane, and comparing the result with the input would compare a plane with itself.
  s.plane = plane.clone();
  selectBlob(s.plane, s.centre, s.found);
  return s;
}

}  // namespace

TEST(SelectBlob, EmptyPlaneSelectsNothing)
{
  const Selection s = select(emptyPlane());
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.centre, cv::Point(0, 0));
  EXPECT_EQ(cv::countNonZero(s.plane), 0);
  // A Mat without any data, unlike a plane of zeros, must also come back as nothing found.
  EXPECT_FALSE(select(cv::Mat()).found);
}

TEST(SelectBlob, SolidSquareIsKeptWithItsCentre)
{
  cv::Mat plane = emptyPlane();
  fillRect(plane, 100, 50, 100, 100);
  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  // The square covers columns 100 to 199 and rows 50 to 149, so its centroid is (149.5, 99.5),
  // truncated to (149, 99).
  EXPECT_EQ(s.centre, cv::Point(149, 99));
  EXPECT_TRUE(samePixels(s.plane, plane));
}

TEST(SelectBlob, AnyNonZeroValueIsForeground)
{
  cv::Mat plane = emptyPlane();
  fillRect(plane, 10, 10, 20, 20, cv::Scalar(1));
  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(cv::countNonZero(s.plane == 255), 400);
}

// Contour areas are (width - 1) * (height - 1); the band is 50 < area < 20000.
struct BandCase
{
  int width, height;
  bool selected;
};

void PrintTo(const BandCase& c, std::ostream* os)
{
  *os << "" << c.width << "x" << c.height;
}

class AreaBand : public testing::TestWithParam<BandCase>
{
};

TEST_P(AreaBand, OnlyAreasStrictlyInsideTheBandAreSelected)
{
  const BandCase c = GetParam();
  cv::Mat plane = emptyPlane();
  fillRect(plane, 20, 20, c.width, c.height);
  const Selection s = select(plane);
  EXPECT_EQ(s.found, c.selected);
  // Pixels are counted here, not contour area: 4x18 has area 3 * 17 = 51 but keeps 72 pixels.
  EXPECT_EQ(cv::countNonZero(s.plane), c.selected ? c.width * c.height : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AreaBand,
    testing::Values(BandCase{8, 8, false},      // 49
                    BandCase{6, 11, false},     // exactly 50
                    BandCase{4, 18, true},      // 51
                    BandCase{9, 9, true},       // 64
                    BandCase{142, 142, true},   // 19881
                    BandCase{101, 201, false},  // exactly 20000
                    BandCase{143, 143, false},  // 20164
                    BandCase{10, 300, true}));  // a thin bar is a blob like any other

TEST(SelectBlob, LargestBlobOutsideTheBandSelectsNothing)
{
  cv::Mat plane = emptyPlane();
  // Area 159 * 159 = 25281. The band is applied after the largest is chosen, so the 30x30 square,
  // 841 and well inside, does not step in.
  fillRect(plane, 10, 10, 160, 160);   // above the band
  fillRect(plane, 400, 300, 30, 30);   // inside it, but not the largest
  const Selection s = select(plane);
  EXPECT_FALSE(s.found);
  EXPECT_EQ(cv::countNonZero(s.plane), 0);
}

TEST(SelectBlob, LargestBlobInsideTheBandIsTheOnlyOneLeft)
{
  cv::Mat plane = emptyPlane();
  fillRect(plane, 300, 200, 50, 50);
  fillRect(plane, 10, 10, 7, 7);       // below the band
  fillRect(plane, 500, 400, 20, 20);   // in the band, smaller
  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.centre, cv::Point(324, 224));
  cv::Mat expected = emptyPlane();
  fillRect(expected, 300, 200, 50, 50);
  EXPECT_TRUE(samePixels(s.plane, expected));
}

TEST(SelectBlob, TieGoesToTheFirstContourOfTheSearch)
{
  cv::Mat plane = emptyPlane();
  fillRect(plane, 50, 50, 40, 40);
  fillRect(plane, 400, 300, 40, 40);
  fillRect(plane, 200, 100, 30, 30);

  std::vector<std::vector<cv::Point>> contours;
  // The order of contours is the library's affair, so the test repeats the search to learn which
  // of the two equal squares comes first.
  cv::findContours(plane.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::Rect first;
  for (const auto& contour : contours)
    if (cv::contourArea(contour) == 39.0 * 39.0)
    {
      first = cv::boundingRect(contour);
      break;
    }

  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.centre, cv::Point(first.x + 19, first.y + 19));
  EXPECT_EQ(cv::countNonZero(s.plane), 40 * 40);
  EXPECT_EQ(cv::countNonZero(s.plane(first)), 40 * 40);
}

TEST(SelectBlob, HolesAndWhatLiesInThemAreFilled)
{
  cv::Mat plane = emptyPlane();
  cv::circle(plane, cv::Point(320, 240), 60, cv::Scalar(255), 8);   // a ring
  fillRect(plane, 300, 220, 10, 10);                                 // a blob in its hole
  cv::Mat disc = emptyPlane();
  cv::circle(disc, cv::Point(320, 240), 60, cv::Scalar(255), 8);
  std::vector<std::vector<cv::Point>> outer;
  cv::findContours(disc.clone(), outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(outer.size(), 1u);
  // The outer contour filled in is the expected result; the ring's hole and the small square
  // within it vanish into the disc.
  disc.setTo(0);
  cv::drawContours(disc, outer, 0, cv::Scalar(255), cv::FILLED);

  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.centre, blobCentre(cv::moments(outer[0])));
  EXPECT_NEAR(s.centre.x, 320, 1);
  EXPECT_NEAR(s.centre.y, 240, 1);
  EXPECT_TRUE(samePixels(s.plane, disc));
}

TEST(SelectBlob, BlobsTouchingTheImageEdgeCount)
{
  cv::Mat plane = emptyPlane(100, 100);
  fillRect(plane, 0, 0, 30, 100);   // the whole left edge
  const Selection s = select(plane);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.centre, cv::Point(14, 49));
  EXPECT_EQ(cv::countNonZero(s.plane), 30 * 100);
}

TEST(BlobCentre, TruncatesTheFirstMomentBeforeDividing)
{
  cv::Moments m;
  m.m00 = 100.5;
  m.m10 = 301.5;
  m.m01 = 100.5 * 7.9;
  // 301.5 / 100.5 is exactly 3, but the moment is first cut to 301, and 301 / 100.5 = 2.995 gives
  // 2.
  EXPECT_EQ(blobCentre(m), cv::Point(2, 7));
}
}  // namespace tandrik
