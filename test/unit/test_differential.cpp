// The node's detection against the call-for-call reference: identical found
// flags, centres and final marker planes on real photos, dark noisy frames
// and thousands of generated scenes. A sanitizer build compares with the
// outcomes the release build recorded (see reference_outcomes.h).
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detection/marker_detection.h"
#include "reference_detection.h"
#include "reference_outcomes.h"
#include "scenes.h"

namespace tandrik {

namespace {

struct Selection
{
  cv::Mat plane;
  cv::Point centre{-1, -1};
  bool found = false;
};

// Every way of searching a plane gives the reference's answer.
testing::AssertionResult sameSelection(const cv::Mat& plane)
{
  const reference::SelectionOutcome slow = reference::selectionOutcome(plane);
  for (const BlobSearch search :
       {BlobSearch::Adaptive, BlobSearch::BorderScan, BlobSearch::Labelled, BlobSearch::Filled})
  {
    Selection fast{plane.clone()};
    selectBlob(fast.plane, fast.centre, fast.found, DetectionSettings(), search);
    const std::string how = "search " + std::to_string(static_cast<int>(search)) + ": ";
    if (fast.found != slow.found || fast.centre != slow.centre)
      return testing::AssertionFailure()
             << how << "found " << fast.found << " at " << fast.centre << ", reference "
             << slow.found << " at " << slow.centre;
    const bool samePlane = slow.plane.empty() ? reference::imageHash(fast.plane) == slow.planeHash
                                              : cv::countNonZero(fast.plane != slow.plane) == 0;
    if (!samePlane)
      return testing::AssertionFailure() << how << "final planes differ";
  }
  return testing::AssertionSuccess();
}

struct Markers
{
  cv::Point red{0, 0}, green{0, 0};
  bool redFound = false, greenFound = false;
};

testing::AssertionResult sameMarkers(const cv::Mat& hsv)
{
  Markers fast;
  cv::Mat hsvFast = hsv.clone();
  filterColor(fast.red, fast.green, fast.redFound, fast.greenFound, hsvFast);
  const reference::MarkerOutcome slow = reference::markerOutcome(hsv);
  if (fast.redFound != slow.redFound || fast.red != slow.red ||
      fast.greenFound != slow.greenFound || fast.green != slow.green)
    return testing::AssertionFailure()
           << "red " << fast.redFound << fast.red << " green " << fast.greenFound
           << fast.green << ", reference red " << slow.redFound << slow.red
           << " green " << slow.greenFound << slow.green;
  return testing::AssertionSuccess();
}

// Both marker planes of a frame, as detection first builds them.
void expectSameOnFrame(const cv::Mat& bgr, const std::string& what)
{
  const cv::Mat hsv = scenes::toHsv(bgr);
  cv::Mat green, red;
  cv::inRange(hsv, cv::Scalar(51, 0, 0), cv::Scalar(150, 255, 255), green);
  cv::inRange(hsv, cv::Scalar(0, 151, 0), cv::Scalar(255, 255, 255), red);
  EXPECT_TRUE(sameSelection(green)) << what << ", green plane";
  EXPECT_TRUE(sameSelection(red)) << what << ", saturation plane";
  EXPECT_TRUE(sameMarkers(hsv)) << what;
}

// Says when a build given a recording met inputs it does not hold (another
// processor's pixels of a photo): their outcomes were computed here, slow
// though just as strict, or kept from an earlier run.
class RecordingNotice : public testing::EmptyTestEventListener
{
  void OnTestProgramEnd(const testing::UnitTest&) override
  {
    if (reference::outcomesRecorded() && reference::outcomesNotRecorded() > 0)
      std::cout << reference::outcomesNotRecorded() << " reference outcomes were not in the recording; "
                << reference::outcomesComputedHere() << " were computed here, the rest kept from an earlier run\n";
  }
};

const bool noticeInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RecordingNotice);
  return true;
}();

}  // namespace

TEST(Differential, Photos)
{
  const auto photos = scenes::photoPaths();
  ASSERT_GE(photos.size(), 20u) << "no photos: install opencv-doc or set TANDRIK_PHOTO_DIR";
  for (std::size_t i = 0; i < photos.size(); ++i)
    for (const cv::Size size : scenes::photoSizes(i))
      expectSameOnFrame(scenes::loadPhoto(photos[i], size),
                        photos[i] + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

TEST(Differential, TexturedFrames)
{
  for (std::uint32_t seed = 1; seed <= 4; ++seed)
    for (const cv::Size size : {cv::Size(1280, 960), cv::Size(640, 480)})
      expectSameOnFrame(scenes::texturedScene(size, seed), "textured scene " + std::to_string(seed));
}

// Tens of thousands of specks: the reference takes seconds for each frame,
// and under AddressSanitizer, whose allocator returns each of its large
// per-contour buffers to the system, many minutes; there only with the
// release build's recorded outcomes.
TEST(Differential, DarkNoisyFrames)
{
#ifdef __SANITIZE_ADDRESS__
  if (!reference::outcomesRecorded())
    GTEST_SKIP() << "no recorded outcomes: the release build compares dark noisy frames";
#endif
  expectSameOnFrame(scenes::darkNoisyFrame(cv::Size(640, 480), 1), "dark noisy frame at 640x480");
  EXPECT_TRUE(sameMarkers(scenes::toHsv(scenes::darkNoisyFrame(cv::Size(1280, 960), 2))))
      << "dark noisy frame at 1280x960";
}

TEST(Differential, GeneratedPlanes)
{
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; ++i)
  {
    const cv::Size size = (i % 4 == 0) ? cv::Size(320, 240) : cv::Size(160, 120);
    const cv::Mat plane = scenes::generatedPlane(size, rng);
    ASSERT_TRUE(sameSelection(plane)) << "generated plane " << i;
  }
}

// Where labelling passes a blob over, its box could not hold the largest
// area: boxes at that bound and just below it, ties, rings, the border.
TEST(Differential, PruningPlanes)
{
  std::mt19937 rng(1215);
  for (int i = 0; i < 2000; ++i)
  {
    const cv::Size size = (i % 2 == 0) ? cv::Size(64, 48) : cv::Size(120, 90);
    ASSERT_TRUE(sameSelection(scenes::pruningPlane(size, rng))) << "pruning plane " << i;
  }
}

TEST(Differential, GeneratedHsvScenes)
{
  std::mt19937 rng(7);
  for (int i = 0; i < 1500; ++i)
  {
    const cv::Mat hsv = scenes::generatedHsvScene(cv::Size(200, 150), rng);
    ASSERT_TRUE(sameMarkers(hsv)) << "generated scene " << i;
  }
}
}  // namespace tandrik
