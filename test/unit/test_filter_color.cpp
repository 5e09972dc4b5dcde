#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "detection/marker_detection.h"

namespace tandrik {

using fixtures::fillRect;
using fixtures::greyHsvFrame;
using fixtures::samePixels;

namespace {

struct Markers
{
  cv::Point red{0, 0};
  cv::Point green{0, 0};
  bool redFound = false;
  bool greenFound = false;
};

Markers detect(cv::Mat hsv, Markers start = Markers())
{
  filterColor(start.red, start.green, start.redFound, start.greenFound, hsv);
  return start;
}

cv::Mat bgrToHsv(const cv::Mat& bgr)
{
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

}  // namespace

// One 30x30 square on grey, of the given hue and saturation.
struct SquareCase
{
  int hue, saturation;
  bool green, red;
};

void PrintTo(const SquareCase& c, std::ostream* os)
{
  *os << "hue " << c.hue << " saturation " << c.saturation;
}

class MarkerPlanes : public testing::TestWithParam<SquareCase>
{
};

TEST_P(MarkerPlanes, GreenIsHue51To150AndRedIsSaturationAbove150)
{
  const SquareCase c = GetParam();
  cv::Mat hsv = greyHsvFrame();
  fillRect(hsv, 200, 100, 30, 30, cv::Scalar(c.hue, c.saturation, 200));
  const Markers m = detect(hsv);
  EXPECT_EQ(m.greenFound, c.green);
  EXPECT_EQ(m.green, c.green ? cv::Point(214, 114) : cv::Point(0, 0));
  EXPECT_EQ(m.redFound, c.red);
  EXPECT_EQ(m.red, c.red ? cv::Point(214, 114) : cv::Point(0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MarkerPlanes,
    testing::Values(SquareCase{0, 100, false, false}, SquareCase{50, 100, false, false},
                    SquareCase{51, 100, true, false}, SquareCase{60, 100, true, false},
                    SquareCase{150, 100, true, false}, SquareCase{151, 100, false, false},
                    SquareCase{179, 100, false, false}, SquareCase{0, 150, false, false},
                    SquareCase{0, 151, false, true}, SquareCase{0, 255, false, true},
                    // A saturated green square is the green marker only.
                    SquareCase{60, 255, true, false}));

// Vivid markers as a camera sees them: a saturated green disc must not be
// taken for the red marker, even when it is the larger one.
TEST(FilterColor, SaturatedGreenMarkerIsNotTakenForRed)
{
  cv::Mat bgr(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::circle(bgr, cv::Point(300, 300), 40, cv::Scalar(0, 255, 0), cv::FILLED);
  cv::circle(bgr, cv::Point(900, 600), 30, cv::Scalar(0, 0, 255), cv::FILLED);
  const Markers m = detect(bgrToHsv(bgr));
  ASSERT_TRUE(m.greenFound);
  ASSERT_TRUE(m.redFound);
  EXPECT_EQ(m.green, cv::Point(300, 300));
  EXPECT_EQ(m.red, cv::Point(900, 600));
}

// The red search is blind on the green blob and two pixels around it, and
// only inside the image: the red blob next to a green one that fills the
// top-left corner loses two columns, and nothing grows in from the edge.
TEST(FilterColor, GreenMarkerIsCutOutWithATwoPixelMarginInsideTheImage)
{
  cv::Mat hsv = greyHsvFrame();
  fillRect(hsv, 0, 0, 40, 40, cv::Scalar(60, 255, 255));    // green, saturated
  fillRect(hsv, 40, 0, 40, 40, cv::Scalar(0, 255, 255));    // red, touching it
  const Markers m = detect(hsv);
  ASSERT_TRUE(m.greenFound);
  EXPECT_EQ(m.green, cv::Point(19, 19));
  ASSERT_TRUE(m.redFound);
  // What is left of the red blob: columns 42 to 79, rows 0 to 39.
  EXPECT_EQ(m.red, cv::Point(60, 19));
}

TEST(FilterColor, ValuePlaneHasNoInfluence)
{
  cv::Mat hsv = greyHsvFrame();
  fillRect(hsv, 100, 100, 50, 40, cv::Scalar(70, 200, 90));
  fillRect(hsv, 400, 300, 30, 60, cv::Scalar(5, 220, 90));
  cv::Mat otherValues = hsv.clone();
  cv::Mat value(hsv.size(), CV_8UC1);
  cv::randu(value, 0, 256);
  cv::mixChannels(value, otherValues, {0, 2});

  const Markers a = detect(hsv);
  const Markers b = detect(otherValues);
  ASSERT_TRUE(a.greenFound && a.redFound);
  EXPECT_EQ(a.green, b.green);
  EXPECT_EQ(a.red, b.red);
  EXPECT_EQ(a.greenFound, b.greenFound);
  EXPECT_EQ(a.redFound, b.redFound);
}

TEST(FilterColor, LeavesTheFrameUnchanged)
{
  cv::Mat hsv(240, 320, CV_8UC3);
  cv::randu(hsv, 0, 180);
  fillRect(hsv, 20, 20, 60, 60, cv::Scalar(60, 255, 255));
  const cv::Mat before = hsv.clone();
  detect(hsv);
  EXPECT_TRUE(samePixels(hsv, before));
}

TEST(FilterColor, FlagsAreOnlyEverSetToTrue)
{
  Markers start;
  start.red = cv::Point(7, 8);
  start.green = cv::Point(9, 10);
  start.redFound = start.greenFound = true;
  const Markers m = detect(greyHsvFrame(), start);
  EXPECT_TRUE(m.redFound);
  EXPECT_TRUE(m.greenFound);
  EXPECT_EQ(m.red, cv::Point(7, 8));
  EXPECT_EQ(m.green, cv::Point(9, 10));
}

TEST(FilterColor, FrameWithoutPixelsFindsNothing)
{
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(0, 5), cv::Size(5, 0)})
  {
    const Markers m = detect(cv::Mat(size, CV_8UC3));
    EXPECT_FALSE(m.redFound);
    EXPECT_FALSE(m.greenFound);
  }
}
}  // namespace tandrik
