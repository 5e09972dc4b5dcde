// A colour class's ranges picked from a click: on a frame of known discs,
// the ranges picked make the clicked disc, and nothing else, a blob of the
// class.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detection/class_blobs.h"
#include "tuner/class_pick.h"

namespace tandrik {

namespace {

// Grey, with a red disc whose hue (178) lies just below the wrap through 0
// overlapping a paler disc of much the same hue (177, saturation 140 to the
// red's 217), a green disc, a blue one, a smaller one of the same blue, and
// a blue speck too small to count. Each disc is of one colour throughout.
cv::Mat discFrame()
{
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::circle(bgr, cv::Point(148, 100), 25, cv::Scalar(100, 90, 200), cv::FILLED, cv::LINE_8);
  cv::circle(bgr, cv::Point(100, 100), 25, cv::Scalar(40, 30, 200), cv::FILLED, cv::LINE_8);
  cv::circle(bgr, cv::Point(250, 60), 20, cv::Scalar(40, 200, 40), cv::FILLED, cv::LINE_8);
  cv::circle(bgr, cv::Point(250, 180), 20, cv::Scalar(200, 60, 40), cv::FILLED, cv::LINE_8);
  cv::circle(bgr, cv::Point(40, 200), 6, cv::Scalar(200, 60, 40), cv::FILLED, cv::LINE_8);
  cv::circle(bgr, cv::Point(300, 225), 2, cv::Scalar(200, 60, 40), cv::FILLED, cv::LINE_8);
  return bgr;
}

std::vector<ContourBlob> blobsOf(const cv::Mat& bgr, const HsvClass& colour, const BlobListBounds& bounds)
{
  std::string error;
  const ColourClasses classes = ColourClasses::checked({colour}, error);
  EXPECT_EQ(error, "");
  ClassBlobBuffers buffers;
  std::vector<std::vector<ContourBlob>> blobs;
  findClassBlobs(bgr, classes, bounds, buffers, blobs);
  return blobs.at(0);
}

HsvClass named(const std::string& name)
{
  HsvClass colour;
  colour.name = name;
  return colour;
}

TEST(TunerClassPick, ThePickedRangesMakeTheClickedDiscAloneABlobOfTheClass)
{
  const cv::Mat bgr = discFrame();
  const BlobListBounds bounds;
  struct Case
  {
    const char* name;
    cv::Point click;
    cv::Scalar bgr;
    cv::Rect inside;  // where the disc is, apart from its namesakes
  };
  for (const Case& c : {Case{"red", {95, 104}, {40, 30, 200}, {0, 0, 320, 240}},
                        Case{"pale", {160, 100}, {100, 90, 200}, {0, 0, 320, 240}},
                        Case{"green", {250, 60}, {40, 200, 40}, {0, 0, 320, 240}},
                        Case{"blue", {245, 190}, {200, 60, 40}, {220, 150, 61, 61}}})
  {
    // The disc's box: that of the pixels of exactly its colour.
    cv::Mat exactly;
    cv::inRange(bgr(c.inside), c.bgr, c.bgr, exactly);
    const cv::Rect disc = cv::boundingRect(exactly) + c.inside.tl();
    const ClassPickResult pick = pickClass(bgr, c.click, named(c.name), bounds);
    ASSERT_TRUE(pick.picked) << c.name << ": " << pick.why;
    EXPECT_EQ(pick.colour.name, c.name);
    const std::vector<ContourBlob> blobs = blobsOf(bgr, pick.colour, bounds);
    // The blue ones of the same colour come too; the clicked disc is the largest.
    ASSERT_EQ(blobs.size(), std::string(c.name) == "blue" ? 2u : 1u) << c.name;
    EXPECT_EQ(blobs[0].box, disc) << c.name;
  }
}

TEST(TunerClassPick, RedsHueWrapsThroughZero)
{
  const ClassPickResult pick = pickClass(discFrame(), cv::Point(100, 100), named("red"), BlobListBounds());
  ASSERT_TRUE(pick.picked) << pick.why;
  EXPECT_GT(pick.colour.hueMin, pick.colour.hueMax);
  EXPECT_GE(pick.colour.hueMin, 160);
  EXPECT_LE(pick.colour.hueMax, 20);
}

TEST(TunerClassPick, SaysWhyWhereNoRangesMakeABlob)
{
  const cv::Mat bgr = discFrame();
  BlobListBounds oneBlob;
  oneBlob.maxBlobs = 1;
  struct Case
  {
    cv::Point click;
    BlobListBounds bounds;
  };
  // The background is larger than area_max; the speck smaller than
  // area_min; with one blob a class, the smaller of two blue discs is never
  // listed.
  for (const Case& c : {Case{{5, 5}, BlobListBounds()}, Case{{300, 225}, BlobListBounds()},
                        Case{{40, 200}, oneBlob}})
  {
    const ClassPickResult pick = pickClass(bgr, c.click, named("blue"), c.bounds);
    EXPECT_FALSE(pick.picked) << c.click;
    EXPECT_NE(pick.why.find("square pixels"), std::string::npos) << pick.why;
    EXPECT_NE(pick.why.find("colour blue"), std::string::npos) << pick.why;
  }
}

// A floor of light that varies slowly from grey 90 to 190, each channel of
// each pixel moved by up to 6 either way, under a magenta disc: the
// saturation of the floor is at most about 30.
cv::Mat noisyFloor()
{
  cv::Mat light(31, 41, CV_32F);
  cv::RNG rng(7);
  rng.fill(light, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(light, light, cv::Size(), 2.0);
  cv::resize(light, light, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  cv::normalize(light, light, 90.0, 190.0, cv::NORM_MINMAX);
  cv::Mat grey;
  light.convertTo(grey, CV_8U);
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  cv::circle(bgr, cv::Point(200, 120), 25, cv::Scalar(200, 40, 210), cv::FILLED, cv::LINE_8);
  cv::Mat noise(bgr.size(), CV_16SC3);
  rng.fill(noise, cv::RNG::UNIFORM, -6, 7);
  cv::Mat moved;
  bgr.convertTo(moved, CV_16SC3);
  moved += noise;
  moved.convertTo(bgr, CV_8UC3);  // saturating, as a camera's noise clips
  return bgr;
}

// Vertical green stripes 3 pixels wide, 3 apart, over the whole frame: each
// stripe alone is a blob of the area a marker has, but one of many alike.
cv::Mat greenStripes()
{
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  for (int x = 0; x < bgr.cols; x += 6)
    bgr.colRange(x, std::min(x + 3, bgr.cols)).setTo(cv::Scalar(40, 200, 40));
  return bgr;
}

// A tile of a grey with a trace of yellow (saturation 16) on plain grey.
cv::Mat greyTile()
{
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  bgr(cv::Rect(100, 80, 60, 60)).setTo(cv::Scalar(120, 128, 124));
  return bgr;
}

HsvClass withSaturationMax(const std::string& name, int saturationMax)
{
  HsvClass colour = named(name);
  colour.saturationMax = saturationMax;
  return colour;
}

TEST(TunerClassPick, RefusesWhatDoesNotStandOutAndAGreyPixelForAColouredClass)
{
  struct Case
  {
    const char* what;
    cv::Mat bgr;
    cv::Point click;
    HsvClass colour;
    const char* why;
  };
  const cv::Mat uniform(100, 100, CV_8UC3, cv::Scalar(200, 200, 200));  // a mono8 frame of 200, as BGR
  for (const Case& c : {Case{"the noisy floor", noisyFloor(), {60, 60}, named("magenta"), "too grey"},
                        Case{"a grey tile", greyTile(), {130, 110}, named("magenta"), "too grey"},
                        Case{"a uniform frame", uniform, {50, 50}, named("green"), "too grey"},
                        Case{"a uniform frame", uniform, {50, 50}, withSaturationMax("white", 60), "stand out"},
                        Case{"a stripe of many", greenStripes(), {151, 120}, named("green"), "stand out"}})
  {
    const ClassPickResult pick = pickClass(c.bgr, c.click, c.colour, BlobListBounds());
    EXPECT_FALSE(pick.picked) << c.what << " taken for " << c.colour.name;
    EXPECT_NE(pick.why.find(c.why), std::string::npos) << c.what << ": " << pick.why;
    EXPECT_NE(pick.why.find("colour " + c.colour.name), std::string::npos) << c.what << ": " << pick.why;
  }
}

TEST(TunerClassPick, TakesAMarkerOnANoisyFloorAndAGreyTileForAGreyClass)
{
  struct Case
  {
    const char* what;
    cv::Mat bgr;
    cv::Point click;
    HsvClass colour;
    cv::Rect box;  // the marker's, as its pixels give it
  };
  for (const Case& c : {Case{"the magenta disc", noisyFloor(), {200, 120}, named("magenta"), {175, 95, 51, 51}},
                        Case{"the grey tile", greyTile(), {130, 110}, withSaturationMax("grey", 60),
                             {100, 80, 60, 60}}})
  {
    const ClassPickResult pick = pickClass(c.bgr, c.click, c.colour, BlobListBounds());
    ASSERT_TRUE(pick.picked) << c.what << ": " << pick.why;
    const std::vector<ContourBlob> blobs = blobsOf(c.bgr, pick.colour, BlobListBounds());
    ASSERT_EQ(blobs.size(), 1u) << c.what;
    EXPECT_EQ(blobs[0].box, c.box) << c.what;
  }
}

}  // namespace
}  // namespace tandrik
