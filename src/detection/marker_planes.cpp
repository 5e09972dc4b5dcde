// The marker planes: the exact hue and saturation of one pixel, and the
// choice of the widest row kernel the processor runs (see marker_planes.h).
#include "detection/marker_planes.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <opencv2/core/hal/intrin.hpp>

#include "detection/marker_planes_rows.h"
#include "detection/task_threads.h"

namespace tandrik {

namespace {

// The library's 8-bit conversion works in fixed point with 12 fraction bits:
// saturation is diff * round(255 * 4096 / max), hue the sector's numerator
// times round(180 * 4096 / (6 * diff)), each rounded to the nearest integer.
constexpr int HSV_SHIFT = 12;
constexpr int HALF = 1 << (HSV_SHIFT - 1);

struct DivisionTables
{
  int saturation[256];
  int hue[256];
};

const DivisionTables& divisionTables()
{
  static const DivisionTables tables = [] {
    DivisionTables t{};
    for (int i = 1; i < 256; ++i)
    {
      t.saturation[i] = cv::saturate_cast<int>((255 << HSV_SHIFT) / (1.0 * i));
      t.hue[i] = cv::saturate_cast<int>((180 << HSV_SHIFT) / (6.0 * i));
    }
    return t;
  }();
  return tables;
}

}  // namespace

namespace marker_planes {

void exactBits(const std::uint8_t* bgr, std::uint8_t& green, std::uint8_t& red, const Thresholds& t)
{
  const HueSaturation hs = hueSaturation(bgr[0], bgr[1], bgr[2]);
  green = (hs.hue >= t.hueMin && hs.hue <= t.hueMax) ? 1 : 0;
  red = hs.saturation >= t.saturationMin ? 1 : 0;
}

namespace baseline {
#include "detection/marker_planes_rows.inl"
}  // namespace baseline

std::vector<RowKernel> rowKernels()
{
  std::vector<RowKernel> kernels;
#ifdef TANDRIK_AVX512_KERNEL
  // The compiler's test of the processor, which also asks whether the
  // operating system keeps the 512-bit registers. Processors before Ice
  // Lake lower their clock for milliseconds after 512-bit multiplies, which
  // would slow the rest of the frame more than the kernel saves: the kernel
  // is taken only where VBMI2 shows a later generation (Ice Lake, Zen 4 and
  // after), though it does not use it.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt"))
    kernels.push_back(RowKernel{"avx512", avx512::planeRows});
#endif
#ifdef TANDRIK_AVX2_KERNEL
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    kernels.push_back(RowKernel{"avx2", avx2::planeRows});
#endif
  kernels.push_back(RowKernel{"baseline", baseline::planeRows});
  return kernels;
}

const char* baselineInstructions()
{
#if CV_SIMD128 && CV_NEON
  return "NEON";
#elif CV_SIMD128 && CV_SSE2
  return "SSE2";
#elif CV_SIMD128
  return "128-bit vectors";
#else
  return "no vectors";
#endif
}

PlaneRows planeRowsOf(const cv::Mat& bgr, cv::Mat& green, cv::Mat& red)
{
  CV_Assert(bgr.type() == CV_8UC3 && green.type() == CV_8UC1 && red.type() == CV_8UC1 &&
            green.size() == bgr.size() && red.size() == bgr.size());
  return PlaneRows{bgr.ptr<std::uint8_t>(),   static_cast<std::ptrdiff_t>(bgr.step),
                   green.ptr<std::uint8_t>(), static_cast<std::ptrdiff_t>(green.step),
                   red.ptr<std::uint8_t>(),   static_cast<std::ptrdiff_t>(red.step),
                   bgr.cols};
}

Thresholds thresholdsOf(const DetectionSettings& settings)
{
  return Thresholds{settings.greenHueMin, settings.greenHueMax, settings.redSaturationMin};
}

void planesBy(const RowKernel& kernel, const cv::Mat& bgr, cv::Mat& green, cv::Mat& red,
              const Thresholds& t, TaskThreads* threads)
{
  const PlaneRows rows = planeRowsOf(bgr, green, red);
  // In bands of 64K pixels or so, as the library's own conversion runs.
  const int bands = std::max(1, std::min(bgr.rows, static_cast<int>(bgr.total() / 65536)));
  runTasks(threads, bands,
           [&](int band)
           {
             const auto rowOf = [&](int b)
             { return static_cast<int>(std::int64_t{bgr.rows} * b / bands); };
             kernel.planeRows(rows, rowOf(band), rowOf(band + 1), t);
           });
}

}  // namespace marker_planes

HueSaturation hueSaturation(int blue, int green, int red)
{
  const DivisionTables& tables = divisionTables();
  const int v = std::max(std::max(blue, green), red);
  const int diff = v - std::min(std::min(blue, green), red);
  const int saturation = (diff * tables.saturation[v] + HALF) >> HSV_SHIFT;
  // The sector of the largest channel, red first, then green.
  const int numerator = v == red     ? green - blue
                        : v == green ? blue - red + 2 * diff
                                     : red - green + 4 * diff;
  int hue = (numerator * tables.hue[diff] + HALF) >> HSV_SHIFT;
  if (hue < 0)
    hue += 180;
  return HueSaturation{hue, saturation};
}

void bgrMarkerPlanes(const cv::Mat& bgr, cv::Mat& green, cv::Mat& red,
                     const DetectionSettings& settings, TaskThreads* threads)
{
  static const marker_planes::RowKernel widest = marker_planes::rowKernels().front();
  marker_planes::planesBy(widest, bgr, green, red, marker_planes::thresholdsOf(settings), threads);
}
}  // namespace tandrik
