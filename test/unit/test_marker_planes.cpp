#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detection/marker_detection.h"
#include "detection/marker_planes.h"
#include "detection/marker_planes_rows.h"
#include "scenes.h"

namespace tandrik {

namespace {

DetectionSettings thresholds(int hueMin, int hueMax, int saturationMin)
{
  DetectionSettings s;
  s.greenHueMin = hueMin;
  s.greenHueMax = hueMax;
  s.redSaturationMin = saturationMin;
  return s;
}

// The first colour whose bits differ from those of its hue and saturation
// as the library converts them, or success.
testing::AssertionResult planesAgree(const cv::Mat& bgr, const cv::Mat& hsv,
                                     const DetectionSettings& s,
                                     const marker_planes::RowKernel& kernel)
{
  // Kept from call to call: the exhaustive test makes hundreds.
  static cv::Mat green, red;
  green.create(bgr.size(), CV_8UC1);
  red.create(bgr.size(), CV_8UC1);
  marker_planes::planesBy(kernel, bgr, green, red, marker_planes::thresholdsOf(s));
  for (int y = 0; y < bgr.rows; ++y)
  {
    const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(y);
    const std::uint8_t* g = green.ptr<std::uint8_t>(y);
    const std::uint8_t* r = red.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x)
    {
      const int wantGreen = (h[x][0] >= s.greenHueMin && h[x][0] <= s.greenHueMax) ? 1 : 0;
      const int wantRed = h[x][1] >= s.redSaturationMin ? 1 : 0;
      if (g[x] != wantGreen || r[x] != wantRed)
        return testing::AssertionFailure()
               << "BGR " << bgr.at<cv::Vec3b>(y, x) << " (hue " << int{h[x][0]} << ", saturation "
               << int{h[x][1]} << ") gives green " << int{g[x]} << " red " << int{r[x]}
               << " for hue " << s.greenHueMin << ".." << s.greenHueMax << ", saturation from "
               << s.redSaturationMin << " (" << kernel.name << " kernel)";
    }
  }
  return testing::AssertionSuccess();
}

struct Outcome
{
  cv::Point red{0, 0}, green{0, 0};
  bool redFound = false, greenFound = false;
  MarkerAreas areas;
  cv::Mat greenMask, redMask;
};

Outcome fromHsv(const cv::Mat& bgr)
{
  Outcome o;
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  filterColor(o.red, o.green, o.redFound, o.greenFound, hsv, DetectionSettings(),
              MarkerMasks{&o.greenMask, &o.redMask}, &o.areas);
  return o;
}

Outcome fromBgr(const cv::Mat& bgr, DetectionBuffers& buffers)
{
  Outcome o;
  filterColorBgr(o.red, o.green, o.redFound, o.greenFound, bgr, DetectionSettings(),
                 MarkerMasks{&o.greenMask, &o.redMask}, &o.areas, buffers);
  return o;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

void expectSameAsFromHsv(const cv::Mat& bgr, DetectionBuffers& buffers, const std::string& what)
{
  const Outcome want = fromHsv(bgr);
  const Outcome got = fromBgr(bgr, buffers);
  EXPECT_EQ(got.redFound, want.redFound) << what;
  EXPECT_EQ(got.red, want.red) << what;
  EXPECT_EQ(got.greenFound, want.greenFound) << what;
  EXPECT_EQ(got.green, want.green) << what;
  EXPECT_EQ(got.areas.red, want.areas.red) << what;
  EXPECT_EQ(got.areas.green, want.areas.green) << what;
  EXPECT_TRUE(samePixels(got.greenMask, want.greenMask)) << what << ", green mask";
  EXPECT_TRUE(samePixels(got.redMask, want.redMask)) << what << ", red mask";
}

}  // namespace

// Every colour, against every end of the hue band (single-hue bands 0..179
// test each lower end and each upper end) and every saturation threshold, by
// each row kernel this processor runs.
TEST(MarkerPlanes, EveryColourAgreesWithTheLibrarysConversion)
{
  const cv::Mat bgr = scenes::allColours();
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  // Each pass takes seconds under the sanitizers, which look for faults of
  // memory rather than of arithmetic, and under a processor's emulation
  // (TANDRIK_COLOUR_SWEEP=ends): there the ends that take every branch of a
  // kernel (single-hue bands at both ends of the range and across the red
  // sector's wrap, the defaults, thresholds 0 and 255), all in the release
  // build.
  std::vector<int> sweep = {0, 1, 30, 31, 51, 150, 151, 179, 255};
  const char* sweepChoice = std::getenv("TANDRIK_COLOUR_SWEEP");
  bool everyThreshold = sweepChoice == nullptr || std::string(sweepChoice) != "ends";
#ifdef __SANITIZE_ADDRESS__
  everyThreshold = false;
#endif
  if (everyThreshold)
  {
    sweep.clear();
    for (int t = 0; t < 256; ++t)
      sweep.push_back(t);
  }
  std::string proved;
  for (const auto& kernel : marker_planes::rowKernels())
  {
    proved += (proved.empty() ? "" : ", ") + std::string(kernel.name);
    for (const int t : sweep)
    {
      const DetectionSettings s = t < 180 ? thresholds(t, t, t) : thresholds(51, 150, t);
      ASSERT_TRUE(planesAgree(bgr, hsv, s, kernel));
    }
    ASSERT_TRUE(planesAgree(bgr, hsv, thresholds(0, 179, 0), kernel));
  }
  std::cout << "Row kernels proved on this processor: " << proved << " (the baseline with "
            << marker_planes::baselineInstructions() << "), " << sweep.size() << " thresholds each"
            << std::endl;
}

// Rows whose length is no multiple of the vector width, and a frame that is
// a view into a larger one.
TEST(MarkerPlanes, OddSizesAndViews)
{
  cv::RNG rng(7);
  cv::Mat big(61, 93, CV_8UC3);
  rng.fill(big, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  for (const cv::Rect area : {cv::Rect(0, 0, 93, 61), cv::Rect(3, 2, 37, 5), cv::Rect(0, 0, 1, 1),
                              cv::Rect(5, 7, 17, 40)})
  {
    const cv::Mat bgr = big(area);
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    for (const auto& kernel : marker_planes::rowKernels())
    {
      EXPECT_TRUE(planesAgree(bgr, hsv, DetectionSettings(), kernel)) << area;
      EXPECT_TRUE(planesAgree(bgr, hsv, thresholds(0, 10, 30), kernel)) << area;
    }
  }
}

// Detection on the BGR frame finds what it finds on the HSV frame, with the
// same areas and masks, buffers kept across frames of different sizes.
TEST(MarkerPlanes, DetectionOnBgrFramesAsOnHsvFrames)
{
  DetectionBuffers buffers;
  for (const auto& path : scenes::photoPaths())
    for (const cv::Size size : {cv::Size(1280, 960), cv::Size(640, 480)})
      expectSameAsFromHsv(scenes::loadPhoto(path, size), buffers, path);
  for (std::uint32_t seed = 1; seed <= 4; ++seed)
    expectSameAsFromHsv(scenes::texturedScene(cv::Size(1280, 960), seed), buffers, "textured scene");
  expectSameAsFromHsv(scenes::darkNoisyFrame(cv::Size(640, 480), 1), buffers, "dark noisy frame");
  expectSameAsFromHsv(cv::Mat(3, 5, CV_8UC3, cv::Scalar(40, 220, 40)), buffers, "tiny green frame");
}
}  // namespace tandrik
