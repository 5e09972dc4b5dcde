// Test and benchmark scenes: real photos, dark noisy frames, and generated
// marker planes that stress blob selection.
#ifndef TANDRIK_TEST_SCENES_H
#define TANDRIK_TEST_SCENES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

namespace scenes {

// The colour photos of the folder named by TANDRIK_PHOTO_DIR, or else of
// OpenCV's example data (Debian package opencv-doc), sorted by name.
std::vector<std::string> photoPaths();

// The sizes at which the photo tests take the photo at `index` of
// photoPaths(): its own (an empty size), 1280x960 and 640x480. With
// TANDRIK_PHOTO_SIZES=one (make test's emulated runs) one of the three, in
// turn from photo to photo, so that every photo and every size is still met.
std::vector<cv::Size> photoSizes(std::size_t index);

// A photo as an 8-bit BGR frame, scaled to `size` unless it is empty.
cv::Mat loadPhoto(const std::string& path, cv::Size size = cv::Size());

// A dark frame with a camera's colour noise: low value and independent noise
// in each channel give strong saturation in tens of thousands of specks.
cv::Mat darkNoisyFrame(cv::Size size, std::uint32_t seed);

// A textured BGR scene (smoothed noise, a few colour patches), with a green
// and a red marker.
cv::Mat texturedScene(cv::Size size, std::uint32_t seed);

// A marker plane (0 and 255) mixing what blob selection must get exactly
// right: many small blobs, rings with blobs in their holes, blobs of equal
// area, blobs on the border, areas at the band limits, diagonal one-pixel
// connections, thin bars and noise.
cv::Mat generatedPlane(cv::Size size, std::mt19937& rng);

// A marker plane of boxes whose areas meet the bound a blob's bounding box
// sets: solid boxes of one area (and turned, a tie), outlines and diagonals
// and L shapes with the same box but less area, a box one row short, a ring
// with a box in its hole, specks; some against the border.
cv::Mat pruningPlane(cv::Size size, std::mt19937& rng);

// An HSV frame whose hue and saturation planes are generated planes of their
// own, at levels around both thresholds.
cv::Mat generatedHsvScene(cv::Size size, std::mt19937& rng);

cv::Mat toHsv(const cv::Mat& bgr);

// Every 8-bit BGR colour once, in a 4096x4096 frame.
cv::Mat allColours();

}  // namespace scenes

}  // namespace tandrik

#endif  // TANDRIK_TEST_SCENES_H
