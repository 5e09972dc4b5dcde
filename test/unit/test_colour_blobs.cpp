/*
 * Checks how one marker is chosen from a mask and how blobs are listed by colour class. The first
 * half is a table: squares are drawn on an empty plane, selectMarker runs on it, and its result is
 * compared field by field, along with the plane itself. The second half gives a ColourBlobs object
 * its classes, or none, lists a small drawn picture, and reads the outcome back through names()
 * and blobs(), whose first index is the class and second the blob.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "node/colour_blobs.h"

namespace tandrik {

using fixtures::emptyPlane;
using fixtures::fillRect;

namespace {

struct SelectCase
{
  const char* name;
  std::vector<cv::Rect> squares;  // filled with 2: a listing's marks are foreground too
  double areaMin;
  bool found;
  // For the square at x 100 to 199, m00 is 9801 and m10 is 1465249.5, cut to 1465249; the
  // quotient, just under 149.5, is cut to 149.
  cv::Point centre;    // from the square's corners: m10 truncated, then the quotient
  double area;         // (width - 1) * (height - 1)
  cv::Point2d centroid;
};

// The upper limit is left at the settings' default, and the rows depend on it: 99 * 99 = 9801 must
// fit under it, 199 * 199 = 39601 must not. The 20 pixel square measures 19 * 19 = 361, which
// passes a minimum of 50 and fails one of 400.
const SelectCase SELECT_CASES[] = {
    {"square_in_the_band", {{100, 50, 100, 100}}, 50.0, true, {149, 99}, 99.0 * 99.0, {149.5, 99.5}},
    {"odd_square", {{10, 20, 31, 31}}, 50.0, true, {25, 35}, 900.0, {25.0, 35.0}},
    {"largest_of_two", {{10, 10, 20, 20}, {300, 200, 41, 41}}, 50.0, true, {320, 220}, 1600.0, {320.0, 220.0}},
    // A larger blob above the band hides the one within it.
    {"largest_above_the_band", {{10, 10, 20, 20}, {200, 100, 200, 200}}, 50.0, false, {}, 0.0, {}},
    {"below_the_area_min", {{10, 10, 20, 20}}, 400.0, false, {}, 0.0, {}},
};

class SelectMarkerCases : public ::testing::TestWithParam<SelectCase>
{
};

void PrintTo(const SelectCase& c, std::ostream* os)
{
  *os << c.name;
}

// GoogleTest takes letters, digits and underscores in these names and needs them unique, so a new
// row's name must keep to that.
std::string caseName(const ::testing::TestParamInfo<SelectCase>& param)
{
  return param.param.name;
}

}  // namespace

TEST_P(SelectMarkerCases, SelectsAsTheMarkersAre)
{
  const SelectCase& c = GetParam();
  cv::Mat plane = emptyPlane();
  for (const cv::Rect& square : c.squares)
    fillRect(plane, square.x, square.y, square.width, square.height, cv::Scalar(2));
  const cv::Mat before = plane.clone();
  DetectionSettings settings;
  settings.areaMin = c.areaMin;
  cv::Mat framed;
  const SelectedMarker marker = selectMarker(plane, settings, framed);
  EXPECT_EQ(marker.found, c.found);
  EXPECT_EQ(marker.centre, c.centre);
  EXPECT_EQ(marker.area, c.area);
  EXPECT_EQ(marker.centroid, c.centroid);
  EXPECT_TRUE(fixtures::samePixels(plane, before));
}

INSTANTIATE_TEST_SUITE_P(Planes, SelectMarkerCases, ::testing::ValuesIn(SELECT_CASES), caseName);

namespace {

const cv::Scalar GREY_BGR(128, 128, 128);
const cv::Scalar GREEN_BGR(40, 200, 40);  // hue 60

cv::Mat greenSquareFrame()
{
  cv::Mat frame(120, 160, CV_8UC3, GREY_BGR);
  frame(cv::Rect(20, 30, 11, 11)).setTo(GREEN_BGR);
  return frame;
}

HsvClass hueClass(const char* name, int hueMin, int hueMax)
{
  HsvClass colour;
  colour.name = name;
  colour.hueMin = hueMin;
  colour.hueMax = hueMax;
  return colour;
}

std::size_t listedCount(ColourBlobs& blobs, const cv::Mat& frame)
{
  blobs.listClassBlobs(frame, BlobListBounds(), nullptr);
  // at(0) throws if no class was listed, so the caller configures at least one first.
  return blobs.blobs().at(0).size();
}

}  // namespace

TEST(ColourBlobs, ClassesThatChangeBetweenFramesTakeEffect)
{
  ColourBlobs blobs;
  const cv::Mat frame = greenSquareFrame();
  EXPECT_FALSE(blobs.configured());
  // The square's hue of 60 lies outside 100..110 and inside 50..70. Object, frame and class name
  // stay the same between the two listings, so a range kept from the first would show as a second
  // count of 0.
  EXPECT_EQ(blobs.useColours({hueClass("paint", 100, 110)}), "");
  EXPECT_EQ(listedCount(blobs, frame), 0u);
  EXPECT_EQ(blobs.useColours({hueClass("paint", 50, 70)}), "");
  EXPECT_EQ(listedCount(blobs, frame), 1u);
  EXPECT_EQ(blobs.names(), std::vector<std::string>{"paint"});
  EXPECT_EQ(blobs.classNamed("paint"), 0);
  EXPECT_EQ(blobs.classNamed(GREEN_CLASS), -1);

  // Refused classes are none; the built-in pair stands.
  const std::string error = blobs.useColours({hueClass("paint", 50, 70), hueClass("paint", 0, 10)});
  EXPECT_NE(error.find("paint"), std::string::npos) << error;
  EXPECT_FALSE(blobs.configured());
  // An empty list is no error, yet it leaves the object unconfigured, as a refused one does.
  EXPECT_EQ(blobs.useColours({}), "");
  EXPECT_FALSE(blobs.configured());
}

TEST(ColourBlobs, BuiltInPairIsListedFromItsMasksLeavingThemAsTheyAre)
{
  cv::Mat green = emptyPlane(), red = emptyPlane();
  fillRect(green, 10, 10, 21, 21);
  fillRect(red, 100, 100, 11, 31);
  fillRect(red, 300, 100, 31, 31);
  const cv::Mat greenBefore = green.clone(), redBefore = red.clone();
  ColourBlobs blobs;
  blobs.listBuiltIn(green, red, BlobListBounds());
  EXPECT_TRUE(fixtures::samePixels(green, greenBefore));
  EXPECT_TRUE(fixtures::samePixels(red, redBefore));
  ASSERT_EQ(blobs.names(), (std::vector<std::string>{GREEN_CLASS, RED_CLASS}));
  ASSERT_EQ(blobs.blobs().at(0).size(), 1u);
  ASSERT_EQ(blobs.blobs().at(1).size(), 2u);
  EXPECT_EQ(blobs.blobs()[0][0].box, cv::Rect(10, 10, 21, 21));
  // The larger blob comes first although it was drawn last: 30 * 30 = 900 ahead of 10 * 30 = 300.
  EXPECT_EQ(blobs.blobs()[1][0].area, 900.0);
  EXPECT_EQ(blobs.blobs()[1][1].area, 300.0);
}

}  // namespace tandrik
