// Colour classes: the check of a list, and their planes against thresholds
// on the library's BGR to HSV conversion, for every 8-bit colour.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
// After the core, whose limits it uses: CV_SIMD, as the baseline kernel is built.
#include <opencv2/core/hal/intrin.hpp>

#include "detection/class_planes.h"
#include "detection/class_planes_rows.h"
#include "scenes.h"

namespace tandrik {

namespace {

HsvClass colour(const std::string& name, int hueMin, int hueMax, int saturationMin = 0,
                   int saturationMax = 255, int valueMin = 0, int valueMax = 255)
{
  return HsvClass{name, hueMin, hueMax, saturationMin, saturationMax, valueMin, valueMax};
}

ColourClasses checkedClasses(const std::vector<HsvClass>& list)
{
  std::string error;
  const ColourClasses classes = ColourClasses::checked(list, error);
  EXPECT_EQ(error, "");
  return classes;
}

// Whether a pixel of this HSV lies in the class, written out: a hue range
// that wraps is the union of its two ends' ranges.
bool wanted(const cv::Vec3b& hsv, const HsvClass& c)
{
  const int h = hsv[0], s = hsv[1], v = hsv[2];
  const bool hueIn = c.hueMin <= c.hueMax ? (h >= c.hueMin && h <= c.hueMax)
                                          : ((h >= c.hueMin && h <= 179) || (h >= 0 && h <= c.hueMax));
  return hueIn && s >= c.saturationMin && s <= c.saturationMax && v >= c.valueMin && v <= c.valueMax;
}

// A class's plane as the library's thresholds give it from the HSV image's
// channels (cv::inRange, and cv::bitwise_or of a wrapping hue's two ends):
// 255 where the pixel lies in the class, in `in`. A channel whose range is
// all of it is left out.
void libraryPlane(const std::vector<cv::Mat>& hsvChannels, const HsvClass& c, cv::Mat& in)
{
  // Each thread's own, kept: buffers made afresh for every band would cost
  // more in page faults than the thresholds.
  thread_local cv::Mat part, upper;
  in.create(hsvChannels[0].size(), CV_8UC1);
  in.setTo(cv::Scalar(255));
  const auto narrowBy = [&](const cv::Mat& channel, int low, int high, int top)
  {
    if (low == 0 && high == top)
      return;
    cv::inRange(channel, cv::Scalar(low), cv::Scalar(high), part);
    cv::bitwise_and(in, part, in);
  };
  if (c.hueMin <= c.hueMax)
    narrowBy(hsvChannels[0], c.hueMin, c.hueMax, 179);
  else
  {
    cv::inRange(hsvChannels[0], cv::Scalar(c.hueMin), cv::Scalar(179), upper);
    cv::inRange(hsvChannels[0], cv::Scalar(0), cv::Scalar(c.hueMax), part);
    cv::bitwise_or(upper, part, upper);
    cv::bitwise_and(in, upper, in);
  }
  narrowBy(hsvChannels[1], c.saturationMin, c.saturationMax, 255);
  narrowBy(hsvChannels[2], c.valueMin, c.valueMax, 255);
}

// The first colour whose bit in some class's plane differs from the
// library's HSV, or success: each plane must be 1 where the library's
// thresholds of the library's HSV give 255, and 0 elsewhere. The
// comparison runs in bands of rows on the library's threads: the
// exhaustive test makes dozens over 2^24 pixels and up to 16 classes.
testing::AssertionResult planesAgree(const cv::Mat& bgr, const cv::Mat& hsv, const ColourClasses& classes,
                                     const class_planes::RowKernel& kernel)
{
  // Kept from call to call: frames of 16 MB made afresh would cost more
  // than the comparison.
  static std::vector<cv::Mat> planes;
  planes.resize(classes.size());
  for (cv::Mat& plane : planes)
    plane.create(bgr.size(), CV_8UC1);
  class_planes::planesBy(kernel, bgr, planes, classes);
  // Bands of about 256 Ki pixels, for narrow rows as for wide ones.
  const int bandRows = std::max(1, (1 << 18) / bgr.cols);
  const int bands = (bgr.rows + bandRows - 1) / bandRows;
  // Each band's first wrong pixel (x, y) and its class, or x < 0.
  std::vector<cv::Vec3i> firstWrong(static_cast<std::size_t>(bands), cv::Vec3i(-1, -1, -1));
  cv::parallel_for_(cv::Range(0, bands),
                    [&](const cv::Range& range)
                    {
                      for (int band = range.start; band < range.end; ++band)
                      {
                        const cv::Range rows(band * bandRows, std::min(bgr.rows, (band + 1) * bandRows));
                        // Each thread's own, kept, as libraryPlane's.
                        thread_local std::vector<cv::Mat> hsvChannels;
                        thread_local cv::Mat inClass, differs;
                        cv::split(hsv.rowRange(rows), hsvChannels);
                        cv::Vec3i& wrong = firstWrong[static_cast<std::size_t>(band)];
                        for (std::size_t i = 0; i < classes.size(); ++i)
                        {
                          libraryPlane(hsvChannels, classes[i], inClass);
                          cv::bitwise_and(inClass, cv::Scalar(1), inClass);
                          cv::compare(planes[i].rowRange(rows), inClass, differs, cv::CMP_NE);
                          if (cv::countNonZero(differs) == 0)
                            continue;
                          // findNonZero lists row by row, each from its left.
                          std::vector<cv::Point> at;
                          cv::findNonZero(differs, at);
                          if (wrong[0] < 0 || std::make_pair(at[0].y, at[0].x) < std::make_pair(wrong[1], wrong[0]))
                            wrong = cv::Vec3i(at[0].x, at[0].y, static_cast<int>(i));
                        }
                        if (wrong[0] >= 0)
                          wrong[1] += rows.start;
                      }
                    });
  for (const cv::Vec3i& wrong : firstWrong)
  {
    if (wrong[0] < 0)
      continue;
    const cv::Point at(wrong[0], wrong[1]);
    const std::size_t i = static_cast<std::size_t>(wrong[2]);
    const HsvClass& c = classes[i];
    return testing::AssertionFailure()
           << "BGR " << bgr.at<cv::Vec3b>(at) << " (HSV " << hsv.at<cv::Vec3b>(at) << ") gives "
           << int{planes[i].at<std::uint8_t>(at)} << " for colour " << c.name << " hue [" << c.hueMin
           << ", " << c.hueMax << "] saturation [" << c.saturationMin << ", " << c.saturationMax
           << "] value [" << c.valueMin << ", " << c.valueMax << "] (" << kernel.name << " kernel)";
  }
  return testing::AssertionSuccess();
}

// The passes of the sweep: classes of a single hue, saturation or value,
// sixteen a pass, so that every hue, saturation and value is some class's
// both ends; then ranges that wrap through 0 and ranges of all three. With
// `endsOnly`, the first and last pass of each kind and the wraps.
std::vector<ColourClasses> sweepPasses(bool endsOnly)
{
  std::vector<ColourClasses> passes;
  const auto singles = [&](const char* name, int top, auto classOf)
  {
    for (int first = 0; first <= top; first += 16)
    {
      if (endsOnly && first != 0 && first + 16 <= top)
        continue;
      std::vector<HsvClass> list;
      for (int t = first; t < first + 16 && t <= top; ++t)
        list.push_back(classOf(std::string(name) + std::to_string(t), t));
      passes.push_back(checkedClasses(list));
    }
  };
  singles("hue", 179, [](const std::string& n, int t) { return colour(n, t, t); });
  singles("saturation", 255, [](const std::string& n, int t) { return colour(n, 0, 179, t, t); });
  singles("value", 255, [](const std::string& n, int t) { return colour(n, 0, 179, 0, 255, t, t); });
  passes.push_back(checkedClasses({
      colour("red", 172, 8), colour("justAbove", 179, 0), colour("notZero", 1, 179),
      colour("notTop", 0, 178), colour("wideWrap", 100, 99), colour("redDim", 172, 8, 100, 255, 40, 90),
      colour("greenPale", 51, 150, 0, 60, 200, 255), colour("blackish", 0, 179, 0, 255, 0, 30),
      colour("greyish", 0, 179, 0, 10), colour("vivid", 0, 179, 255, 255),
  }));
  return passes;
}

}  // namespace

// Every colour against every end of every range, by each row kernel this
// processor runs.
TEST(ClassPlanes, EveryColourAgreesWithTheLibrarysConversion)
{
  const cv::Mat bgr = scenes::allColours();
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  // Under the sanitizers and a processor's emulation
  // (TANDRIK_COLOUR_SWEEP=ends), as for the marker planes, only the ends.
  const char* sweepChoice = std::getenv("TANDRIK_COLOUR_SWEEP");
  bool endsOnly = sweepChoice != nullptr && std::string(sweepChoice) == "ends";
#ifdef __SANITIZE_ADDRESS__
  endsOnly = true;
#endif
  const std::vector<ColourClasses> passes = sweepPasses(endsOnly);
  std::string proved;
  for (const auto& kernel : class_planes::rowKernels())
  {
    proved += (proved.empty() ? "" : ", ") + std::string(kernel.name);
    for (const ColourClasses& pass : passes)
      ASSERT_TRUE(planesAgree(bgr, hsv, pass, kernel));
  }
  // Rows narrower than any vector: every pixel by the exact answer that the
  // kernels fall back on at a row's end, at the ends of the ranges. Where
  // the baseline has no vectors (CV_SIMD 0, as this file is built like the
  // baseline's unit), each of its pixels is that answer already, and the
  // sweep above, whose passes include those ends, proved it on every colour.
#if CV_SIMD
  const cv::Mat narrowBgr = bgr.reshape(3, bgr.rows * bgr.cols / 8);
  const cv::Mat narrowHsv = hsv.reshape(3, narrowBgr.rows);
  for (const ColourClasses& pass : sweepPasses(true))
    ASSERT_TRUE(planesAgree(narrowBgr, narrowHsv, pass, class_planes::rowKernels().back()));
#endif
  std::cout << "Class planes' row kernels proved on this processor: " << proved << ", "
            << passes.size() << " passes each" << std::endl;
}

// Rows whose length is no multiple of the vector width, planes that are
// views into larger ones, sixteen classes at once, and none.
TEST(ClassPlanes, OddSizesViewsAndClassCounts)
{
  cv::RNG rng(11);
  cv::Mat big(61, 93, CV_8UC3);
  rng.fill(big, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  std::vector<HsvClass> sixteen;
  for (int i = 0; i < 16; ++i)
    sixteen.push_back(colour("c" + std::to_string(i), (i * 23) % 180, (i * 23 + 40) % 180, i * 8, 255, 0, 250));
  const ColourClasses many = checkedClasses(sixteen);
  for (const cv::Rect area : {cv::Rect(0, 0, 93, 61), cv::Rect(3, 2, 37, 5), cv::Rect(0, 0, 1, 1),
                              cv::Rect(5, 7, 17, 40)})
  {
    const cv::Mat bgr = big(area);
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat framed(bgr.rows + 2, bgr.cols * 16 + 2, CV_8UC1, cv::Scalar(7));
    std::vector<cv::Mat> planes;
    for (int i = 0; i < 16; ++i)
      planes.push_back(framed(cv::Rect(1 + i * bgr.cols, 1, bgr.cols, bgr.rows)));
    bgrClassPlanes(bgr, planes, many);
    for (int y = 0; y < bgr.rows; ++y)
      for (int x = 0; x < bgr.cols; ++x)
        for (std::size_t i = 0; i < 16; ++i)
          ASSERT_EQ(planes[i].at<std::uint8_t>(y, x), wanted(hsv.at<cv::Vec3b>(y, x), many[i]) ? 1 : 0)
              << area << " class " << i << " at " << cv::Point(x, y);
    // The frame round the views is left as it was.
    EXPECT_EQ(cv::countNonZero(framed.row(0) != 7) + cv::countNonZero(framed.row(framed.rows - 1) != 7), 0);
    for (const auto& kernel : class_planes::rowKernels())
      EXPECT_TRUE(planesAgree(bgr, hsv, many, kernel)) << area;
  }
  std::vector<cv::Mat> none;
  bgrClassPlanes(big, none, ColourClasses());
}

// Membership at the ends of each range, and across a hue range's wrap.
TEST(ColourClasses, MembershipIncludesBothEndsAndWrapsThroughZero)
{
  const HsvClass red = colour("red", 172, 8, 100, 200, 50, 60);
  struct Case
  {
    int hue, saturation, value;
    bool in;
  } cases[] = {
      {172, 100, 50, true}, {179, 150, 55, true}, {0, 200, 60, true},   {8, 100, 50, true},
      {9, 150, 55, false},  {171, 150, 55, false}, {90, 150, 55, false}, {0, 99, 55, false},
      {0, 201, 55, false},  {0, 150, 49, false},   {0, 150, 61, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inColourClass(red, c.hue, c.saturation, c.value), c.in)
        << "HSV " << c.hue << " " << c.saturation << " " << c.value;
  const HsvClass band = colour("band", 0, 179);
  EXPECT_TRUE(inColourClass(band, 0, 0, 0));
  EXPECT_TRUE(inColourClass(band, 179, 255, 255));
}

// Each fault of a list gives one line naming the class and the field.
TEST(ColourClasses, CheckNamesTheClassAndTheField)
{
  const HsvClass fine = colour("green", 40, 80);
  struct Case
  {
    std::vector<HsvClass> list;
    std::string error;
  } cases[] = {
      {{fine, colour("red", 172, 8, 100, 255)}, ""},
      {{colour("a_1B", 0, 179, 0, 0, 255, 255)}, ""},
      {{fine, colour("red", 180, 8)}, "colour red: hue [180, 8] lies outside 0..179"},
      {{colour("red", -1, 8)}, "colour red: hue [-1, 8] lies outside 0..179"},
      {{colour("pale", 0, 179, 200, 100)}, "colour pale: saturation MIN 200 is above MAX 100"},
      {{colour("pale", 0, 179, 0, 256)}, "colour pale: saturation [0, 256] lies outside 0..255"},
      {{colour("dim", 0, 179, 0, 255, 9, 8)}, "colour dim: value MIN 9 is above MAX 8"},
      {{fine, fine}, "colour green: name given twice"},
      {{fine, colour("", 0, 179)}, "colour #2: no name"},
      {{colour("1st", 0, 179)}, "colour 1st: name must be a letter, then letters, digits or _"},
      {{colour("light blue", 0, 179)}, "colour light blue: name must be a letter, then letters, digits or _"},
  };
  for (const Case& c : cases)
  {
    std::string error = "left over";
    const ColourClasses classes = ColourClasses::checked(c.list, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(classes.size(), c.error.empty() ? c.list.size() : 0u) << c.error;
  }
  std::vector<HsvClass> seventeen;
  for (int i = 0; i < 17; ++i)
    seventeen.push_back(colour("c" + std::to_string(i), 0, 179));
  EXPECT_EQ(colourClassesError(seventeen), "17 colour classes, at most 16");
  seventeen.pop_back();
  EXPECT_EQ(colourClassesError(seventeen), "");
}

}  // namespace tandrik
