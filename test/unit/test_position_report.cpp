// The position report: pixels in the output frame, the six-value report on
// "pos_points" and the stamped markers on "markers".
#include <gtest/gtest.h>

#include "node/position_report.h"

namespace tandrik {

struct FrameCase
{
  cv::Point pixel;
  bool found;
  cv::Point2d expected;
};

void PrintTo(const FrameCase& c, std::ostream* os)
{
  *os << "(" << c.pixel.x << ", " << c.pixel.y << ")" << (c.found ? " found" : " not found");
}

class OutputFrame : public testing::TestWithParam<FrameCase>
{
};

TEST_P(OutputFrame, OriginAtColumn640Row800WithYUp)
{
  const FrameCase c = GetParam();
  EXPECT_EQ(toOutputFrame(c.pixel, c.found), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, OutputFrame,
    testing::Values(FrameCase{{700, 300}, true, {60, 500}},
                    FrameCase{{100, 790}, true, {-540, 10}},
                    FrameCase{{640, 800}, true, {0, 0}},
                    FrameCase{{0, 0}, true, {-640, 800}},
                    FrameCase{{1279, 959}, true, {639, -159}},
                    FrameCase{{123, 456}, false, {-5000, -5000}},
                    FrameCase{{0, 0}, false, {-5000, -5000}}));

TEST(PositionReport, HoldsSixValuesRedFirstWithAnEmptyLayout)
{
  const std_msgs::Float32MultiArray report =
      makePositionReport(60.0f, 500.0f, 0.0f, -5000.0f, -5000.0f, 0.0f);
  EXPECT_TRUE(report.layout.dim.empty());
  EXPECT_EQ(report.layout.data_offset, 0u);
  EXPECT_EQ(report.data, (std::vector<float>{60, 500, 0, -5000, -5000, 0}));
}

// The stamped report's marker says what pos_points says, plus where in the
// image and how large; a marker not found carries the sentinel and zeros,
// whatever its point holds.
TEST(StampedMarker, AgreesWithThePositionReport)
{
  struct Case
  {
    cv::Point centre;
    bool found;
    double area;
    cv::Point origin;
    float x, y;  // as pos_points carries them
  };
  for (const Case& c : {Case{{700, 300}, true, 99.0 * 99.0, DEFAULT_ORIGIN, 60.0f, 500.0f},
                        Case{{0, 0}, true, 51.5, DEFAULT_ORIGIN, -640.0f, 800.0f},
                        Case{{123, 456}, false, 777.0, DEFAULT_ORIGIN, -5000.0f, -5000.0f},
                        // 2147483652 and 2147483640, beyond 32 bits' ints and
                        // nearest 2^31 as floats.
                        Case{{5, 7}, true, 64.0, cv::Point(-2147483647, 2147483647), 2147483648.0f,
                             2147483648.0f}})
  {
    const tandrik::Marker marker = makeMarker(c.centre, c.found, c.area, c.origin);
    EXPECT_EQ(marker.found, c.found);
    EXPECT_EQ(marker.x, c.x) << c.centre.x << ", " << c.centre.y;
    EXPECT_EQ(marker.y, c.y) << c.centre.x << ", " << c.centre.y;
    EXPECT_EQ(marker.column, c.found ? c.centre.x : 0);
    EXPECT_EQ(marker.row, c.found ? c.centre.y : 0);
    EXPECT_EQ(marker.area, c.found ? c.area : 0.0);
  }
}
}  // namespace tandrik
