// The marker planes' row kernel with 256-bit vectors, for processors with
// AVX2. Built with -mavx2; its vector intrinsics live in a namespace of
// their own (hal_AVX2), as the library's dispatched code keeps them, so that
// none is shared with the baseline build. Only the intrinsics are included
// here, and the kernel is called only after the processor has been asked.
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_POPCNT 1
#define CV_AVX 1
#define CV_AVX2 1
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <opencv2/core/hal/intrin.hpp>

#include "detection/marker_planes_rows.h"

namespace tandrik {

namespace marker_planes {
namespace avx2 {
#include "detection/marker_planes_rows.inl"
}  // namespace avx2
}  // namespace marker_planes
}  // namespace tandrik
