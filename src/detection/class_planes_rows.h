// Internal to the class planes: the frame's rows and the classes' bounds as
// the row kernels see them, the exact answer for one pixel, and the kernels
// built for each instruction set (the tests hold each to the library's
// conversion).
#ifndef TANDRIK_CLASS_PLANES_ROWS_H
#define TANDRIK_CLASS_PLANES_ROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detection/colour_classes.h"

namespace tandrik {

class TaskThreads;

namespace class_planes {

// One class's ranges, both ends included; a hue range that wraps through 0
// is hue >= hueMin or hue <= hueMax.
struct ClassBounds
{
  std::uint8_t hueMin, hueMax;
  bool hueWraps;
  std::uint8_t saturationMin, saturationMax, valueMin, valueMax;
};

struct ClassRows
{
  const std::uint8_t* bgr;
  std::ptrdiff_t bgrStep;
  int cols;
  int count;  // classes, at most MAX_COLOUR_CLASSES
  std::uint8_t* plane[MAX_COLOUR_CLASSES];
  std::ptrdiff_t planeStep[MAX_COLOUR_CLASSES];
  ClassBounds bounds[MAX_COLOUR_CLASSES];
};

// The rows of a BGR frame and of one plane a class (checked).
ClassRows classRowsOf(const cv::Mat& bgr, std::vector<cv::Mat>& planes, const ColourClasses& classes);

// The library's fixed-point reciprocals, indexed by value (saturation) and
// by value minus the smallest channel (hue); 0 at 0.
const int* saturationDivisors();
const int* hueDivisors();

// One pixel's bits in every plane, from its exact hue, saturation and value.
void exactBits(const ClassRows& rows, const std::uint8_t* bgr, int y, int x);

// Rows [first, end) of the planes, with the processor's baseline vectors.
namespace baseline {
void classRows(const ClassRows& rows, int first, int end);
}
// The same with AVX2's, where built (TANDRIK_AVX2_KERNEL).
namespace avx2 {
void classRows(const ClassRows& rows, int first, int end);
}

struct RowKernel
{
  const char* name;
  void (*classRows)(const ClassRows& rows, int first, int end);
};
// Every row kernel this processor runs, widest first.
std::vector<RowKernel> rowKernels();

// The planes of `bgr` by one row kernel (bgrClassPlanes uses the first), in
// bands of rows on `threads` (without them, on the library's).
void planesBy(const RowKernel& kernel, const cv::Mat& bgr, std::vector<cv::Mat>& planes,
              const ColourClasses& classes, TaskThreads* threads = nullptr);

}  // namespace class_planes

}  // namespace tandrik

#endif  // TANDRIK_CLASS_PLANES_ROWS_H
