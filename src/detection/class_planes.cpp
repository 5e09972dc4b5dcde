// The class planes: the exact bits of one pixel, the library's reciprocals
// the vector kernels look up, and the choice of the widest row kernel the
// processor runs (see class_planes.h).
#include "detection/class_planes.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "detection/class_planes_rows.h"
#include "detection/marker_planes.h"
#include "detection/task_threads.h"

namespace tandrik {

namespace class_planes {

namespace {

// The library's 8-bit conversion divides in fixed point with 12 fraction
// bits: saturation is diff * round(255 * 4096 / max), hue the sector's
// numerator times round(180 * 4096 / (6 * diff)).
struct Divisors
{
  int saturation[256];
  int hue[256];
};

// Both tables are built on the first call and shared from then on; the language makes that first
// build safe when several threads arrive together. Entry 0 has no quotient and stays 0.
const Divisors& divisors()
{
  static const Divisors tables = [] {
    Divisors t{};
    for (int i = 1; i < 256; ++i)
    {
      // The 1.0 makes this a floating-point division, so the cast rounds to nearest instead of
      // truncating: in the hue table, 255 gives 481.88, stored as 482.
      t.saturation[i] = cv::saturate_cast<int>((255 << 12) / (1.0 * i));
      t.hue[i] = cv::saturate_cast<int>((180 << 12) / (6.0 * i));
    }
    return t;
  }();
  return tables;
}

ClassBounds boundsOf(const HsvClass& c)
{
  // Keeps the low eight bits only, so bounds must lie in 0 to 255; 256 would turn into 0.
  const auto byte = [](int x) { return static_cast<std::uint8_t>(x); };
  return ClassBounds{byte(c.hueMin),        byte(c.hueMax),        c.hueMin > c.hueMax,
                     byte(c.saturationMin), byte(c.saturationMax), byte(c.valueMin),
                     byte(c.valueMax)};
}

}  // namespace

const int* saturationDivisors() { return divisors().saturation; }
const int* hueDivisors() { return divisors().hue; }

// `bgr` points at the pixel itself, while `y` and `x` only place the result in the planes. Each
// class is tested on its own, so a pixel may be set in several planes or in none.
void exactBits(const ClassRows& rows, const std::uint8_t* bgr, int y, int x)
{
  const HueSaturation hs = hueSaturation(bgr[0], bgr[1], bgr[2]);
  const int value = std::max(std::max(bgr[0], bgr[1]), bgr[2]);
  for (int i = 0; i < rows.count; ++i)
  {
    const ClassBounds& b = rows.bounds[i];
    // With hues 170 to 10 the range wraps: 175 and 5 are in, 90 is out.
    const bool hueIn = b.hueWraps ? (hs.hue >= b.hueMin || hs.hue <= b.hueMax)
                                  : (hs.hue >= b.hueMin && hs.hue <= b.hueMax);
    const bool in = hueIn && hs.saturation >= b.saturationMin && hs.saturation <= b.saturationMax &&
                    value >= b.valueMin && value <= b.valueMax;
    rows.plane[i][y * rows.planeStep[i] + x] = in ? 1 : 0;
  }
}

namespace baseline {
#include "detection/class_planes_rows.inl"
}  // namespace baseline

// Widest first, as bgrClassPlanes takes the front; the baseline is added unconditionally, so the
// list is never empty.
std::vector<RowKernel> rowKernels()
{
  std::vector<RowKernel> kernels;
#ifdef TANDRIK_AVX2_KERNEL
  if (__builtin_cpu_supports("avx2"))
    kernels.push_back(RowKernel{"avx2", avx2::classRows});
#endif
  kernels.push_back(RowKernel{"baseline", baseline::classRows});
  return kernels;
}

// The result holds bare pointers into `bgr` and `planes`, so neither may be reallocated while it
// is in use.
ClassRows classRowsOf(const cv::Mat& bgr, std::vector<cv::Mat>& planes, const ColourClasses& classes)
{
  CV_Assert(bgr.type() == CV_8UC3 && planes.size() == classes.size() &&
            classes.size() <= MAX_COLOUR_CLASSES);
  ClassRows rows{};
  rows.bgr = bgr.ptr<std::uint8_t>();
  rows.bgrStep = static_cast<std::ptrdiff_t>(bgr.step);
  rows.cols = bgr.cols;
  rows.count = static_cast<int>(classes.size());
  for (int i = 0; i < rows.count; ++i)
  {
    cv::Mat& plane = planes[static_cast<std::size_t>(i)];
    CV_Assert(plane.type() == CV_8UC1 && plane.size() == bgr.size());
    rows.plane[i] = plane.ptr<std::uint8_t>();
    rows.planeStep[i] = static_cast<std::ptrdiff_t>(plane.step);
    rows.bounds[i] = boundsOf(classes[static_cast<std::size_t>(i)]);
  }
  return rows;
}

void planesBy(const RowKernel& kernel, const cv::Mat& bgr, std::vector<cv::Mat>& planes,
              const ColourClasses& classes, TaskThreads* threads)
{
  const ClassRows rows = classRowsOf(bgr, planes, classes);
  if (rows.count == 0 || bgr.empty())
    return;
  // In bands of 64K pixels or so, as the library's own conversion runs.
  const int bands = std::max(1, std::min(bgr.rows, static_cast<int>(bgr.total() / 65536)));
  runTasks(threads, bands,
           [&](int band)
           {
             // Neighbouring bands share a boundary, so each row is written by one band only. With
             // 1080 rows in 31 bands, the first two cover rows 0 to 33 and 34 to 68. The product
             // is taken in 64 bits so that it cannot overflow.
             const auto rowOf = [&](int b)
             { return static_cast<int>(std::int64_t{bgr.rows} * b / bands); };
             kernel.classRows(rows, rowOf(band), rowOf(band + 1));
           });
}

}  // namespace class_planes

void bgrClassPlanes(const cv::Mat& bgr, std::vector<cv::Mat>& planes, const ColourClasses& classes,
                    TaskThreads* threads)
{
  // Chosen once, on the first call, and kept for later frames.
  static const class_planes::RowKernel widest = class_planes::rowKernels().front();
  class_planes::planesBy(widest, bgr, planes, classes, threads);
}

}  // namespace tandrik
