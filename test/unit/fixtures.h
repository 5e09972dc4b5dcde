// Small images made in code for the detection tests.
#ifndef TANDRIK_TEST_FIXTURES_H
#define TANDRIK_TEST_FIXTURES_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tandrik {

namespace fixtures {

// An all-zero marker plane.
inline cv::Mat emptyPlane(int rows = 480, int cols = 640)
{
  return cv::Mat::zeros(rows, cols, CV_8UC1);
}

// Fills the rectangle of `width` x `height` pixels whose top-left pixel is
// (x, y); its contour area is (width - 1) * (height - 1).
inline void fillRect(cv::Mat& image, int x, int y, int width, int height,
                     const cv::Scalar& value = cv::Scalar(255))
{
  image(cv::Rect(x, y, width, height)).setTo(value);
}

// A flat HSV frame, hue 0 and saturation 0: neither marker anywhere.
inline cv::Mat greyHsvFrame(int rows = 480, int cols = 640)
{
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(0, 0, 128));
}

inline bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
  return a.size() == b.size() && a.type() == b.type() &&
         cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

}  // namespace fixtures

}  // namespace tandrik

#endif  // TANDRIK_TEST_FIXTURES_H
