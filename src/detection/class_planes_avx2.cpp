// The class planes' row kernel with 256-bit vectors, for processors with
// AVX2 (whose gathers look the library's reciprocals up). Built with -mavx2;
// its vector intrinsics live in a namespace of their own (hal_AVX2), as in
// the marker planes' AVX2 kernel, and it is called only after the processor
// has been asked.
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

#include <opencv2/core/hal/intrin.hpp>

#include "detection/class_planes_rows.h"

namespace tandrik {

namespace class_planes {
namespace avx2 {
#include "detection/class_planes_rows.inl"
}  // namespace avx2
}  // namespace class_planes
}  // namespace tandrik
