// Pixels to the floor against places worked out by hand, and the pair's
// heading in every quadrant.
#include <cmath>
#include <optional>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "floor/floor_geometry.h"

namespace tandrik {

namespace {

struct RayCase
{
  const char* what;
  cv::Vec3d origin, direction;
  double height;
  bool found;
  cv::Point3d expected;
};

// Two cameras by hand: a homography of 1 cm a pixel from the top-left
// corner, and one whose floor ends at row 100 (w = 1 - row / 100).
const cv::Matx33d CENTIMETRES(0.01, 0, 0, 0, 0.01, 0, 0, 0, 1);
const cv::Matx33d HORIZON_AT_ROW_100(0.01, 0, 0, 0, 0.01, 0, 0, -0.01, 1);

}  // namespace

TEST(FloorGeometry, ARayMeetsThePlaneOfTheMarkersOrIsAboveTheHorizon)
{
  const RayCase cases[] = {
      {"down at 45 degrees", {0, 0, 1}, {1, 0, -1}, 0.0, true, {1, 0, 0}},
      {"a marker at a height", {0, 0, 1}, {1, 0, -1}, 0.2, true, {0.8, 0, 0.2}},
      {"straight down from elsewhere", {2, -3, 0.5}, {0, 0, -2}, 0.0, true, {2, -3, 0}},
      {"to the left, slanting", {0, 0, 0.5}, {2, 1, -0.5}, 0.0, true, {2, 1, 0}},
      {"parallel to the plane", {0, 0, 1}, {1, 0, 0}, 0.0, false, {}},
      {"almost parallel", {0, 0, 1}, {1, 0, -1e-5}, 0.0, false, {}},
      {"up, meeting it behind", {0, 0, 1}, {1, 0, 1}, 0.0, false, {}},
      {"from below the plane, down", {0, 0, -1}, {0, 0, -1}, 0.0, false, {}},
      {"no direction", {0, 0, 1}, {0, 0, 0}, 0.0, false, {}},
  };
  for (const RayCase& c : cases)
  {
    const FloorPlace place = placeByRay(c.origin, c.direction, c.height);
    EXPECT_EQ(place.found, c.found) << c.what;
    if (c.found)
    {
      EXPECT_NEAR(cv::norm(place.point - c.expected), 0.0, 1e-12) << c.what;
      EXPECT_STREQ(place.whyNot, "") << c.what;
    }
    else
    {
      EXPECT_STREQ(place.whyNot, "above the horizon") << c.what;
    }
  }
}

TEST(FloorGeometry, AHomographyPlacesPixelsOnTheFloorUpToItsHorizon)
{
  const FloorPlace centre = placeByHomography(CENTIMETRES, {640, 480}, 0.1);
  ASSERT_TRUE(centre.found);
  EXPECT_NEAR(cv::norm(centre.point - cv::Point3d(6.4, 4.8, 0.1)), 0.0, 1e-12);
  const FloorPlace near = placeByHomography(HORIZON_AT_ROW_100, {50, 50}, 0.0);
  ASSERT_TRUE(near.found);
  EXPECT_NEAR(cv::norm(near.point - cv::Point3d(1.0, 1.0, 0.0)), 0.0, 1e-12);
  for (const double row : {100.0, 150.0})
    EXPECT_STREQ(placeByHomography(HORIZON_AT_ROW_100, {50, row}, 0.0).whyNot, "above the horizon") << row;
}

TEST(FloorGeometry, EveryNonZeroMultipleOfAHomographyPlacesAlike)
{
  // The README's example: a camera looking ahead, its horizon at row 2000.
  const cv::Matx33d AHEAD(0.0, -0.002, 1.9, -0.002, 0.0, 1.2, 0.0, -0.0005, 1.0);
  // A camera whose top rows see beyond the horizon: the floor below row 100,
  // where w = 0.01 row - 1 is positive, although its last entry is -1.
  const cv::Matx33d FLOOR_BELOW_ROW_100(0.01, 0, 0, 0, 0.01, 0, 0, 0.01, -1);
  struct Case
  {
    cv::Matx33d given;
    cv::Size frame;  // its centre sees the floor
    cv::Point2d pixel;
    bool found;
    cv::Point3d expected;
  };
  const Case cases[] = {
      {CENTIMETRES, {100, 100}, {50, 50}, true, {0.5, 0.5, 0.1}},
      {HORIZON_AT_ROW_100, {100, 100}, {50, 50}, true, {1.0, 1.0, 0.1}},
      {HORIZON_AT_ROW_100, {100, 100}, {50, 150}, false, {}},
      // (-0.8 + 1.9, -0.6 + 1.2) / 0.8
      {AHEAD, {640, 480}, {300, 400}, true, {1.375, 0.75, 0.1}},
      {AHEAD, {640, 480}, {300, 2400}, false, {}},
      // (0.5, 1.5) / 0.5
      {FLOOR_BELOW_ROW_100, {100, 400}, {50, 150}, true, {1.0, 3.0, 0.1}},
      {FLOOR_BELOW_ROW_100, {100, 400}, {50, 50}, false, {}},
  };
  for (const Case& c : cases)
    for (const double scale : {1.0, -1.0, -250.0, 1e-6, -1e-6, 1e6, 1e-300, -1e300})
    {
      const std::optional<cv::Matx33d> read = normalisedHomography(c.given * scale);
      ASSERT_TRUE(read.has_value()) << c.given << " times " << scale;
      const cv::Point2d centre(c.frame.width / 2.0, c.frame.height / 2.0);
      const FloorPlace place = placeByHomography(homographyFacing(*read, centre), c.pixel, 0.1);
      EXPECT_EQ(place.found, c.found) << c.given << " times " << scale << " at " << c.pixel;
      if (c.found)
      {
        EXPECT_NEAR(cv::norm(place.point - c.expected), 0.0, 1e-9) << c.given << " times " << scale;
      }
    }
}

TEST(FloorGeometry, AHomographyInItsReadFormStaysAsItIs)
{
  // The README's example: what a user writes is what is used and saved.
  const cv::Matx33d given(0.0, -0.002, 1.9, -0.002, 0.0, 1.2, 0.0, -0.0005, 1.0);
  const std::optional<cv::Matx33d> read = normalisedHomography(given);
  ASSERT_TRUE(read.has_value());
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(read->val[i], given.val[i]) << i;
  // With its last entry 0 (the horizon through the top-left corner), the
  // entry before it becomes 1 or -1: divided by 3, its sign kept.
  const std::optional<cv::Matx33d> corner = normalisedHomography(cv::Matx33d(0, -3, 6, -3, 0, 9, 0, -3, 0));
  ASSERT_TRUE(corner.has_value());
  EXPECT_EQ(*corner, cv::Matx33d(0, -1, 2, -1, 0, 3, 0, -1, 0));
}

TEST(FloorGeometry, ANearlySingularOrUnfiniteHomographyIsRefusedAtEveryScale)
{
  const double nan = std::nan("");
  const cv::Matx33d refused[] = {
      {1, 2, 3, 2, 4, 6, 0, 0, 1},            // two rows alike
      {0.1, 0.2, 0.3, 0.2, 0.4, 0.6, 0, 0, 1}, // the same, off by rounding
      {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0},      // no last row
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 1, 0, 0, 0, nan},
      {1, 0, 0, 0, 1, 0, 0, 0, INFINITY},
  };
  for (const cv::Matx33d& given : refused)
    for (const double scale : {1.0, -1.0, -250.0, 1e-6, 1e6, 1e-300, 1e300})
      EXPECT_FALSE(normalisedHomography(given * scale).has_value()) << given << " times " << scale;
  // Small, as pixels to metres are, but not singular: kept at every scale.
  for (const double scale : {1.0, -1.0, 1e-12, 1e12})
    EXPECT_TRUE(normalisedHomography(cv::Matx33d(1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1) * scale).has_value()) << scale;
}

TEST(FloorGeometry, TheHeadingRunsFromRedToGreenCounterClockwiseInMinusPiToPi)
{
  struct Case
  {
    cv::Point3d red, green;
    double theta;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, 0.0},
      {{0, 0, 0}, {0, 1, 0}, M_PI / 2},
      {{0, 0, 0}, {1, 1, 0}, M_PI / 4},
      {{0, 0, 0}, {-1, 1, 0}, 3 * M_PI / 4},
      {{0, 0, 0}, {-1, 0, 0}, M_PI},
      {{0, 0, 0}, {-1, -0.0, 0}, M_PI},  // atan2's -pi is pi here
      {{0, 0, 0}, {-1, -1, 0}, -3 * M_PI / 4},
      {{0, 0, 0}, {0, -1, 0}, -M_PI / 2},
      {{2, 3, 0}, {2.3, 2.7, 0}, -M_PI / 4},
  };
  for (const Case& c : cases)
  {
    const PairPose pose = pairPose(c.red, c.green);
    EXPECT_NEAR(pose.theta, c.theta, 1e-12) << c.red << " to " << c.green;
    EXPECT_NEAR(pose.x, (c.red.x + c.green.x) / 2, 1e-12);
    EXPECT_NEAR(pose.y, (c.red.y + c.green.y) / 2, 1e-12);
  }
}

}  // namespace tandrik
