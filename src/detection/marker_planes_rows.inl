// The row kernel of the marker planes, compiled once for the baseline
// processor and, where the compiler can, again for AVX2 and for AVX-512:
// this file is included inside the namespace of each
// (marker_planes::baseline, marker_planes::avx2, marker_planes::avx512),
// after the vector intrinsics, and defines its planeRows. It has no
// includes of its own.
//
// Expects: <cstdint>, <algorithm>, <type_traits>, <opencv2/core/hal/intrin.hpp>, and
// "marker_planes_rows.h" (PlaneRows, Thresholds, exactBits).

// Included inside a namespace, it cannot include the intrinsics itself:
// without them, CV_SIMD would be undefined and the vector code silently left out.
#ifndef CV_SIMD
#error "include <opencv2/core/hal/intrin.hpp> before marker_planes_rows.inl"
#endif

namespace {

#if CV_SIMD
// The shortcut, in vectors. Hue is 30 * N / diff in real numbers, N the
// sector's numerator; the library's rounded reciprocal moves the product by
// less than diff^2 / 819 in units where one step of hue is 2 * diff.
// Saturation is 255 * diff / max; its rounded reciprocal moves the test
// against s by less than 4 units of e = 128 * (diff - max * (2 * s - 1) / 510),
// and e's fixed-point product by less than 2 more. A test is decided by
// integer arithmetic where it lies further than that from its threshold; a
// pixel with any test closer is computed exactly.
//
// Hue is tested as h >= c against the band's ends c. Within a sector the
// hue is 60 * sector + 30 * N0 / diff, N0 in [-diff, diff], so only c
// shifted by the sector's start matters, clamped to [-30, 31] (always true,
// never true). Hue below 0 in the red sector wraps round to 180 and above.
struct HueThreshold
{
  cv::v_int16 redSector, redWrapped, greenSector, blueSector;  // 2 * c' - 1
};

cv::v_int16 multiplier(int c, int sectorStart)
{
  const int shifted = std::min(std::max(c - sectorStart, -30), 31);
  return cv::vx_setall_s16(static_cast<std::int16_t>(2 * shifted - 1));
}

HueThreshold hueThreshold(int c)
{
  return HueThreshold{multiplier(c, 0), multiplier(c, 180), multiplier(c, 60), multiplier(c, 120)};
}

// (2 * s - 1) / 510 in 16 fraction bits, rounded: 128 * max times it, the
// high half of the product, is 128 * max * (2 * s - 1) / 510 within 1.25.
std::uint16_t saturationFactor(int s)
{
  return static_cast<std::uint16_t>((std::int64_t{2 * s - 1} * 65536 + 255) / 510);
}

constexpr int SATURATION_MARGIN = 8;

// a and not b, for masks.
template <typename Vector>
CV_ALWAYS_INLINE Vector andNot(const Vector& a, const Vector& b)
{
  return a & ~b;
}

CV_ALWAYS_INLINE cv::v_int16 widenMask(const cv::v_uint8& mask, bool high)
{
  cv::v_int16 low, upper;
  cv::v_expand(cv::v_reinterpret_as_s8(mask), low, upper);
  return high ? upper : low;
}

CV_ALWAYS_INLINE cv::v_int16 widen(const cv::v_uint8& value, bool high)
{
  cv::v_uint16 low, upper;
  cv::v_expand(value, low, upper);
  return cv::v_reinterpret_as_s16(high ? upper : low);
}

// Half of a group of pixels: green and red bits and whether any is unsure,
// as 16-bit masks.
struct HalfBits
{
  cv::v_int16 green, red, unsure;
};

// Inlined: passed through memory, the vectors would cost more than the work.
CV_ALWAYS_INLINE HalfBits halfBits(const cv::v_uint8& b8, const cv::v_uint8& g8, const cv::v_uint8& r8,
                  const cv::v_uint8& v8, const cv::v_uint8& d8, const cv::v_uint8& isRed8,
                  const cv::v_uint8& isGreen8, bool high, const HueThreshold& low,
                  const HueThreshold& aboveHigh, const Thresholds& t)
{
  using namespace cv;
  const v_int16 b = widen(b8, high), g = widen(g8, high), r = widen(r8, high);
  const v_int16 d = widen(d8, high);
  const v_int16 isRed = widenMask(isRed8, high), isGreen = widenMask(isGreen8, high);
  const v_int16 zero = vx_setzero_s16();
  const v_int16 dZero = d == zero;

  const v_int16 n0 = v_select(isRed, g - b, v_select(isGreen, b - r, r - g));
  const v_int16 sixtyN = v_mul_wrap(n0, vx_setall_s16(60));
  const v_int16 bound = v_reinterpret_as_s16(
      v_reinterpret_as_u16(v_mul_wrap(d, d)) >> 9);
  // A value further from 0 than the bound is decided by its sign. It lies
  // within 121 * 255 of 0, so its magnitude is a signed 16-bit number.
  const auto decided = [&](const v_int16& value)
  { return v_reinterpret_as_s16(v_abs(value)) > bound; };

  // Hue below zero in the red sector: the test against c = 0.
  const v_int16 wrapTest = sixtyN + d;
  const v_int16 wrapped = isRed & (wrapTest < zero);
  v_int16 sure = ~isRed | decided(wrapTest);

  auto atLeast = [&](const HueThreshold& c) {
    const v_int16 m = v_select(isRed, v_select(wrapped, c.redWrapped, c.redSector),
                               v_select(isGreen, c.greenSector, c.blueSector));
    const v_int16 gamma = sixtyN - v_mul_wrap(m, d);
    sure = sure & decided(gamma);
    return gamma > zero;
  };
  const v_int16 aboveLow = atLeast(low);
  const v_int16 aboveBand = atLeast(aboveHigh);
  // A grey pixel has hue 0.
  const v_int16 greyGreen = vx_setall_s16(static_cast<std::int16_t>(t.hueMin == 0 ? -1 : 0));
  const v_int16 green = v_select(dZero, greyGreen, andNot(aboveLow, aboveBand));

  // Saturation at least s; a grey or black pixel has saturation 0.
  v_int16 red = vx_setall_s16(-1);
  if (t.saturationMin > 0)
  {
    const v_int16 v = widen(v8, high);
    const v_int16 e = (d << 7) - v_reinterpret_as_s16(v_mul_hi(
        v_reinterpret_as_u16(v << 7), vx_setall_u16(saturationFactor(t.saturationMin))));
    const v_int16 margin = vx_setall_s16(SATURATION_MARGIN);
    red = e > margin;
    sure = sure & (v_reinterpret_as_s16(v_abs(e)) > margin);
  }
  // Grey pixels are decided: hue 0, saturation 0.
  return HalfBits{green, red, ~(sure | dZero)};
}
#endif

}  // namespace

void planeRows(const PlaneRows& rows, int first, int end, const Thresholds& t)
{
  const int cols = rows.cols;
#if CV_SIMD
  const HueThreshold low = hueThreshold(t.hueMin);
  const HueThreshold aboveHigh = hueThreshold(t.hueMax + 1);
  const cv::v_uint8 one = cv::vx_setall_u8(1);
  constexpr int lanes = cv::v_uint8::nlanes;
#endif
  for (int y = first; y < end; ++y)
  {
    const std::uint8_t* src = rows.bgr + y * rows.bgrStep;
    std::uint8_t* g = rows.green + y * rows.greenStep;
    std::uint8_t* r = rows.red + y * rows.redStep;
    int x = 0;
#if CV_SIMD
    for (; x <= cols - lanes; x += lanes)
    {
      cv::v_uint8 b8, g8, r8;
      cv::v_load_deinterleave(src + 3 * x, b8, g8, r8);
      const cv::v_uint8 v8 = cv::v_max(cv::v_max(b8, g8), r8);
      const cv::v_uint8 d8 = v8 - cv::v_min(cv::v_min(b8, g8), r8);
      const cv::v_uint8 isRed8 = v8 == r8;
      const cv::v_uint8 isGreen8 = andNot(v8 == g8, isRed8);
      const HalfBits lo = halfBits(b8, g8, r8, v8, d8, isRed8, isGreen8, false, low, aboveHigh, t);
      const HalfBits hi = halfBits(b8, g8, r8, v8, d8, isRed8, isGreen8, true, low, aboveHigh, t);
      cv::v_store(g + x, cv::v_reinterpret_as_u8(cv::v_pack(lo.green, hi.green)) & one);
      cv::v_store(r + x, cv::v_reinterpret_as_u8(cv::v_pack(lo.red, hi.red)) & one);
      // Only the pixels that are unsure are computed again: on a dim, noisy
      // frame one in a few dozen is, and so is every other group.
      const auto unsureLanes = cv::v_signmask(cv::v_pack(lo.unsure, hi.unsure));
      using LaneBits = std::make_unsigned_t<std::decay_t<decltype(unsureLanes)>>;
      for (std::uint64_t unsure = static_cast<LaneBits>(unsureLanes); unsure != 0; unsure &= unsure - 1)
      {
        const int k = x + __builtin_ctzll(unsure);
        exactBits(src + 3 * k, g[k], r[k], t);
      }
    }
#endif
    for (; x < cols; ++x)
      exactBits(src + 3 * x, g[x], r[x], t);
  }
}
