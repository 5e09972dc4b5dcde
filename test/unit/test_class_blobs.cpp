// Every blob of five colour classes on photos, textured scenes and a dark
// noisy frame, against the library: its BGR to HSV conversion, its range
// thresholds and its outer contours with their measures.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "blob_list_reference.h"
#include "detection/class_blobs.h"
#include "detection/task_threads.h"
#include "scenes.h"

namespace tandrik {

namespace {

// Five colours as a user would pick them; red wraps through hue 0. Value
// from 0, so that a dark frame's colour noise gives specks in every plane.
ColourClasses fiveColours()
{
  std::string error;
  const ColourClasses classes = ColourClasses::checked(
      {HsvClass{"red", 172, 8, 100, 255, 0, 255}, HsvClass{"yellow", 20, 35, 100, 255, 0, 255},
       HsvClass{"green", 51, 85, 80, 255, 0, 255}, HsvClass{"blue", 95, 130, 100, 255, 0, 255},
       HsvClass{"magenta", 140, 165, 80, 255, 0, 255}},
      error);
  EXPECT_EQ(error, "");
  return classes;
}

// A class's plane by the library's range function on its HSV frame.
cv::Mat libraryPlane(const cv::Mat& hsv, const HsvClass& c)
{
  cv::Mat plane, low;
  const bool wraps = c.hueMin > c.hueMax;
  cv::inRange(hsv, cv::Scalar(c.hueMin, c.saturationMin, c.valueMin),
              cv::Scalar(wraps ? 179 : c.hueMax, c.saturationMax, c.valueMax), plane);
  if (wraps)
  {
    cv::inRange(hsv, cv::Scalar(0, c.saturationMin, c.valueMin), cv::Scalar(c.hueMax, c.saturationMax, c.valueMax),
                low);
    plane |= low;
  }
  return plane;
}

// Eight of the library's threads, whatever the machine, till the test
// ends: a noisy plane listed beside the four other classes then takes four
// bands of rows.
struct EightLibraryThreads
{
  EightLibraryThreads() { cv::setNumThreads(8); }
  ~EightLibraryThreads() { cv::setNumThreads(before); }
  EightLibraryThreads(const EightLibraryThreads&) = delete;
  EightLibraryThreads& operator=(const EightLibraryThreads&) = delete;
  const int before = cv::getNumThreads();
};

void expectLibrarysBlobs(const cv::Mat& bgr, const std::string& what, ClassBlobBuffers& buffers,
                         TaskThreads* threads)
{
  const ColourClasses classes = fiveColours();
  const BlobListBounds bounds{20.0, 200000.0, 32};
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  std::vector<std::vector<ContourBlob>> blobs;
  findClassBlobs(bgr, classes, bounds, buffers, blobs, threads);
  ASSERT_EQ(blobs.size(), classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i)
  {
    const cv::Mat plane = libraryPlane(hsv, classes[i]);
    EXPECT_EQ(cv::countNonZero((buffers.planes[i] != 0) != plane), 0) << what << ", " << classes[i].name << "'s plane";
    EXPECT_TRUE(sameBlobs(blobs[i], referenceBlobs(plane, bounds))) << what << ", " << classes[i].name;
  }
}

}  // namespace

TEST(Differential, ClassBlobsOnPhotos)
{
  const EightLibraryThreads set;
  const auto photos = scenes::photoPaths();
  ASSERT_GE(photos.size(), 20u) << "no photos: install opencv-doc or set TANDRIK_PHOTO_DIR";
  ClassBlobBuffers buffers;
  TaskThreads threads;
  for (std::size_t i = 0; i < photos.size(); ++i)
    for (const cv::Size size : scenes::photoSizes(i))
      expectLibrarysBlobs(scenes::loadPhoto(photos[i], size),
                          photos[i] + " at " + std::to_string(size.width) + "x" + std::to_string(size.height), buffers,
                          size.width == 640 ? nullptr : &threads);
}

TEST(Differential, ClassBlobsOnTexturedAndDarkNoisyFrames)
{
  const EightLibraryThreads set;
  ClassBlobBuffers buffers;
  TaskThreads threads;
  for (std::uint32_t seed = 1; seed <= 4; ++seed)
    for (const cv::Size size : {cv::Size(1280, 960), cv::Size(640, 480)})
      expectLibrarysBlobs(scenes::texturedScene(size, seed), "textured scene " + std::to_string(seed), buffers,
                          &threads);
  expectLibrarysBlobs(scenes::darkNoisyFrame(cv::Size(640, 480), 1), "dark noisy frame at 640x480", buffers, nullptr);
  expectLibrarysBlobs(scenes::darkNoisyFrame(cv::Size(1280, 960), 2), "dark noisy frame at 1280x960", buffers,
                      &threads);
}

}  // namespace tandrik
