// Pixels to the floor against places worked out by hand, and the pair's
// heading in every quadrant.
#include <cmath>
#include <optional>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "floor/floor_geometry.h"
#include "tuner/floor_spots.h"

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

// A camera 0.5 m above the floor's origin looking along x, pitched up by
// `pitch` (radians), through K = [800 0 320; 0 800 240] (640x480): its
// optical axes in the floor frame, columns x (right), y (down), z (ahead).
struct PitchedCamera
{
  double pitch;
  double height = 0.5;
  double f = 800, cx = 320, cy = 240;

  cv::Matx33d axes() const
  {
    const double c = std::cos(pitch), s = std::sin(pitch);
    return cv::Matx33d(0, s, c, -1, 0, 0, 0, -c, s);
  }
  // Floor (x, y, 1) to pixels, K [r1 r2 t] with r the floor's axes in the
  // camera and t the floor's origin there: worked out by hand from axes().
  cv::Matx33d floorToImage() const
  {
    const double c = std::cos(pitch), s = std::sin(pitch);
    return cv::Matx33d(cx * c, -f, -cx * height * s,         //
                       f * s + cy * c, 0, height * (f * c - cy * s),  //
                       c, 0, -height * s);
  }
  // Where the pixel's ray meets the floor, by the ray alone; false beyond
  // the horizon.
  bool floorUnder(const cv::Point2d& pixel, cv::Point2d& place) const
  {
    const cv::Vec3d ray = axes() * cv::Vec3d((pixel.x - cx) / f, (pixel.y - cy) / f, 1.0);
    if (!(ray[2] < 0))
      return false;
    const double t = -height / ray[2];
    place = cv::Point2d(t * ray[0], t * ray[1]);
    return true;
  }
};

TEST(FloorGeometry, TheFloorSideOfAHomographyIsTheSameForEveryMultipleOfIt)
{
  // Tilted 3 degrees up, the horizon is at row 240 + 800 tan 3° = 281.9:
  // the frame's centre sees the sky, its lower rows the floor.
  const PitchedCamera up{3.0 * M_PI / 180.0};
  const cv::Matx33d upToFloor = up.floorToImage().inv();  // w = 1 / depth > 0 on the floor
  // The same camera as a fit of four spots finds it (OpenCV's
  // findHomography, its last entry 1).
  std::vector<cv::Point2d> spotPixels, spotPlaces = {{2, 0.5}, {2, -0.5}, {5, 1}, {6, -1.5}};
  for (const cv::Point2d& place : spotPlaces)
  {
    const cv::Vec3d pixel = up.floorToImage() * cv::Vec3d(place.x, place.y, 1);
    spotPixels.emplace_back(pixel[0] / pixel[2], pixel[1] / pixel[2]);
  }
  const cv::Matx33d upFound(cv::findHomography(spotPixels, spotPlaces, 0));
  // And as the tuner fits it, signed for the node.
  std::vector<FloorSpot> spots;
  for (size_t i = 0; i < spotPixels.size(); ++i)
    spots.push_back({spotPixels[i], spotPlaces[i]});
  const FloorFit upFitted = fitFloor(spots);
  ASSERT_TRUE(upFitted.found) << upFitted.why;
  EXPECT_LT(upFitted.largest, 1e-5);  // findHomography's refinement stops at micrometres
  const PitchedCamera down{-20.0 * M_PI / 180.0};

  // The README's example: a camera looking ahead, its horizon at row 2000;
  // 1 cm a pixel from the top-left corner, columns along x and rows along y
  // (a mirror of a camera's view: no horizon in sight, the frame is floor);
  // a camera whose top rows see beyond the horizon: the floor below row
  // 100, where w = 0.01 row - 1 is positive, although its last entry is -1.
  const cv::Matx33d AHEAD(0.0, -0.002, 1.9, -0.002, 0.0, 1.2, 0.0, -0.0005, 1.0);
  const cv::Matx33d FLOOR_BELOW_ROW_100(0.01, 0, 0, 0, 0.01, 0, 0, 0.01, -1);
  struct Case
  {
    const char* what;
    cv::Matx33d given;
    cv::Size frame;
    cv::Point2d pixel;
    bool found;
    cv::Point2d expected;
    double within = 1e-9;  // metres
  };
  cv::Point2d belowUp, belowDown, centreDown;
  ASSERT_TRUE(up.floorUnder({320, 400}, belowUp));
  ASSERT_TRUE(down.floorUnder({100, 450}, belowDown));
  ASSERT_TRUE(down.floorUnder({320, 240}, centreDown));
  const Case cases[] = {
      {"3 degrees up, lower rows", upToFloor, {640, 480}, {320, 400}, true, belowUp},
      {"3 degrees up, found", upFound, {640, 480}, {320, 400}, true, belowUp, 1e-5},
      {"3 degrees up, fitted", upFitted.imageToFloor, {640, 480}, {320, 400}, true, belowUp, 1e-5},
      {"3 degrees up, the centre", upToFloor, {640, 480}, {320, 240}, false, {}},
      {"3 degrees up, fitted, the top", upFitted.imageToFloor, {640, 480}, {600, 10}, false, {}},
      {"20 degrees down", down.floorToImage().inv(), {640, 480}, {100, 450}, true, belowDown},
      {"20 degrees down, the centre", down.floorToImage().inv(), {640, 480}, {320, 240}, true, centreDown},
      {"centimetres", CENTIMETRES, {100, 100}, {50, 50}, true, {0.5, 0.5}},
      {"horizon at row 100", HORIZON_AT_ROW_100, {100, 100}, {50, 50}, true, {1.0, 1.0}},
      {"horizon at row 100, beyond", HORIZON_AT_ROW_100, {100, 100}, {50, 150}, false, {}},
      // (-0.8 + 1.9, -0.6 + 1.2) / 0.8
      {"ahead", AHEAD, {640, 480}, {300, 400}, true, {1.375, 0.75}},
      {"ahead, beyond", AHEAD, {640, 480}, {300, 2400}, false, {}},
      // (0.5, 1.5) / 0.5
      {"floor below row 100", FLOOR_BELOW_ROW_100, {100, 400}, {50, 150}, true, {1.0, 3.0}},
      {"floor below row 100, above it", FLOOR_BELOW_ROW_100, {100, 400}, {50, 50}, false, {}},
  };
  for (const Case& c : cases)
    for (const double scale : {1.0, -1.0, -250.0, 1e-6, -1e-6, 1e6, 1e-300, -1e300})
    {
      // As the node reads it, and faces it for a frame of its size.
      const std::optional<cv::Matx33d> read = normalisedHomography(c.given * scale);
      ASSERT_TRUE(read.has_value()) << c.what << " times " << scale;
      const FloorPlace place = placeByHomography(homographyFacingTheFloor(*read, c.frame), c.pixel, 0.1);
      EXPECT_EQ(place.found, c.found) << c.what << " times " << scale;
      if (place.found && c.found)
      {
        EXPECT_NEAR(place.point.x, c.expected.x, c.within) << c.what << " times " << scale;
        EXPECT_NEAR(place.point.y, c.expected.y, c.within) << c.what << " times " << scale;
        EXPECT_EQ(place.point.z, 0.1);
      }
    }
}

TEST(FloorGeometry, APlaceThatOverflowsIsNoPlace)
{
  // Finite all the way, each until its last step: x = 4e308 at t = 1e308;
  // from 1e308 m up, x = 5e308 at t = 5e308; x / w = 1e303 / 1e-8.
  const FloorPlace high = placeByRay({0, 0, 1}, {4, 0, -1}, -1e308);
  EXPECT_FALSE(high.found);
  EXPECT_STREQ(high.whyNot, "no finite place");
  const FloorPlace far = placeByRay({0, 0, 1e308}, {1, 0, -0.2}, 0.0);
  EXPECT_FALSE(far.found);
  EXPECT_STREQ(far.whyNot, "no finite place");
  const cv::Matx33d wide(1e300, 0, 0, 0, 1, 0, 0, -0.01, 1);
  const FloorPlace nearHorizon = placeByHomography(wide, {1e3, 99.999999}, 0.0);
  EXPECT_FALSE(nearHorizon.found);
  EXPECT_STREQ(nearHorizon.whyNot, "no finite place");
  // Far but finite is a place, and so is the pair's midpoint of two of them.
  const FloorPlace farButFinite = placeByRay({1.7e308, 0, 1}, {1, 0, -1}, 0.0);
  ASSERT_TRUE(farButFinite.found);
  EXPECT_EQ(farButFinite.point.x, 1.7e308);
  const PairPose pose = pairPose({1.7e308, -1.7e308, 0}, {1.5e308, -1.5e308, 0});
  EXPECT_EQ(pose.x, 1.6e308);
  EXPECT_EQ(pose.y, -1.6e308);
  EXPECT_NEAR(pose.theta, 3 * M_PI / 4, 1e-12);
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
  // Divided by a positive number: a negative stays negative.
  const std::optional<cv::Matx33d> negative = normalisedHomography(given * -4.0);
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(*negative, given * -1.0);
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
