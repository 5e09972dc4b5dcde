// The marker planes' row kernel with 512-bit vectors, for processors with
// AVX-512 (foundation, conflict detection, byte and word, doubleword and
// quadword, vector length: the set the library calls AVX512_SKX). Built with
// those flags; like the AVX2 kernel, its intrinsics live in a namespace of
// their own (hal_AVX512_SKX), only they are included here, and the kernel is
// called only after the processor has been asked.
#define CV_CPU_DISPATCH_MODE AVX512_SKX
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_POPCNT 1
#define CV_AVX 1
#define CV_AVX2 1
#define CV_AVX_512F 1
#define CV_AVX_512CD 1
#define CV_AVX_512BW 1
#define CV_AVX_512DQ 1
#define CV_AVX_512VL 1
#define CV_AVX512_SKX 1
// GCC 12's AVX-512 header makes its "undefined" vectors by initializing a
// variable with itself, which its own uninitialized-value check then reports
// wherever such an intrinsic is inlined; the value is meant to be arbitrary.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <opencv2/core/hal/intrin.hpp>

#include "detection/marker_planes_rows.h"

namespace tandrik {

namespace marker_planes {
namespace avx512 {
#include "detection/marker_planes_rows.inl"
}  // namespace avx512
}  // namespace marker_planes
}  // namespace tandrik
