// Internal to the marker planes: the frame's rows as the row kernels see
// them, the exact answer for one pixel, shared by the kernels built for each
// instruction set, and the kernels themselves (the tests hold each to the
// library's conversion).
#ifndef TANDRIK_MARKER_PLANES_ROWS_H
#define TANDRIK_MARKER_PLANES_ROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detection/detection_settings.h"

namespace tandrik {

class TaskThreads;

namespace marker_planes {

struct PlaneRows
{
  const std::uint8_t* bgr;
  std::ptrdiff_t bgrStep;
  std::uint8_t* green;
  std::ptrdiff_t greenStep;
  std::uint8_t* red;
  std::ptrdiff_t redStep;
  int cols;
};

// What decides a pixel's bits: hue in [hueMin, hueMax], saturation at least
// saturationMin.
struct Thresholds
{
  int hueMin, hueMax, saturationMin;
};

// The rows of a BGR frame and of its two planes (8-bit, one channel, the
// frame's size; checked).
PlaneRows planeRowsOf(const cv::Mat& bgr, cv::Mat& green, cv::Mat& red);

// The thresholds that the detection settings set.
Thresholds thresholdsOf(const DetectionSettings& settings);

// One pixel's bits from its exact hue and saturation.
void exactBits(const std::uint8_t* bgr, std::uint8_t& green, std::uint8_t& red, const Thresholds& t);

// Rows [first, end) of the planes, with the processor's baseline vectors.
namespace baseline {
void planeRows(const PlaneRows& rows, int first, int end, const Thresholds& t);
}
// The same with AVX2's, where built (TANDRIK_AVX2_KERNEL).
namespace avx2 {
void planeRows(const PlaneRows& rows, int first, int end, const Thresholds& t);
}

// The same with AVX-512's, where built (TANDRIK_AVX512_KERNEL).
namespace avx512 {
void planeRows(const PlaneRows& rows, int first, int end, const Thresholds& t);
}
// Every row kernel this processor runs, widest first, by name.
struct RowKernel
{
  const char* name;
  void (*planeRows)(const PlaneRows& rows, int first, int end, const Thresholds& t);
};
std::vector<RowKernel> rowKernels();

// The instructions of the baseline kernel on this processor: "SSE2",
// "NEON", or "no vectors" where the build's target has none that the
// library's universal intrinsics use (Debian's armhf).
const char* baselineInstructions();

// The planes of `bgr` by one row kernel (bgrMarkerPlanes uses the first), in
// bands of rows on `threads` (without them, on the library's).
void planesBy(const RowKernel& kernel, const cv::Mat& bgr, cv::Mat& green, cv::Mat& red,
              const Thresholds& t, TaskThreads* threads = nullptr);

}  // namespace marker_planes

}  // namespace tandrik

#endif  // TANDRIK_MARKER_PLANES_ROWS_H
