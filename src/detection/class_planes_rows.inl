// The row kernel of the class planes, compiled once for the baseline
// processor and, where the compiler can, again for AVX2: this file is
// included inside the namespace of each (class_planes::baseline,
// class_planes::avx2), after the vector intrinsics, and defines its
// classRows. It has no includes of its own.
//
// Expects: <cstdint>, <algorithm>, <opencv2/core/hal/intrin.hpp>, and
// "class_planes_rows.h" (ClassRows, ClassBounds, the divisors, exactBits).
//
// Each pixel's hue and saturation are computed in vectors exactly as the
// library's conversion computes them in integers: its fixed-point
// reciprocals made again in floats, the products rounded and shifted as it
// does. Value is the largest channel.
// Then every class is a handful of byte comparisons.

#ifndef CV_SIMD
#error "include <opencv2/core/hal/intrin.hpp> before class_planes_rows.inl"
#endif

namespace {

#if CV_SIMD
// Each range as its start and its span: x lies in [start, start + span]
// when x - start, wrapping, is at most span, which is three byte operations
// (unsigned comparisons have no instruction of their own). A hue range that
// wraps through 0 is the hues outside the one it leaves out.
struct VectorRange
{
  cv::v_uint8 start, span;
};

struct VectorBounds
{
  VectorRange hue, saturation, value;
  bool hueOutside;
};

VectorRange vectorRange(int min, int max)
{
  return VectorRange{cv::vx_setall_u8(static_cast<std::uint8_t>(min)),
                     cv::vx_setall_u8(static_cast<std::uint8_t>(max - min))};
}

VectorBounds vectorBounds(const ClassBounds& b)
{
  // A wrapping range that leaves no hue out (MIN one above MAX) is all hues.
  const bool outside = b.hueWraps && b.hueMin > b.hueMax + 1;
  const VectorRange hue = !b.hueWraps ? vectorRange(b.hueMin, b.hueMax)
                          : outside   ? vectorRange(b.hueMax + 1, b.hueMin - 1)
                                      : vectorRange(0, 179);
  return VectorBounds{hue, vectorRange(b.saturationMin, b.saturationMax), vectorRange(b.valueMin, b.valueMax),
                      outside};
}

// All ones where x lies in the range, by the saturating difference from
// the span (0 where x - start is at most it).
CV_ALWAYS_INLINE cv::v_uint8 inRange(const cv::v_uint8& x, const VectorRange& range)
{
  return cv::v_sub_wrap(x, range.start) - range.span == cv::vx_setzero_u8();
}

CV_ALWAYS_INLINE cv::v_int16 widen(const cv::v_uint8& value, bool high)
{
  cv::v_uint16 low, upper;
  cv::v_expand(value, low, upper);
  return cv::v_reinterpret_as_s16(high ? upper : low);
}

CV_ALWAYS_INLINE cv::v_int16 widenMask(const cv::v_uint8& mask, bool high)
{
  cv::v_int16 low, upper;
  cv::v_expand(cv::v_reinterpret_as_s8(mask), low, upper);
  return high ? upper : low;
}

// The library's reciprocal round(scale / x), x from 1 to 255, as a float:
// the quotient's float is correctly rounded, within scale * 2^-24 / x of
// the real one, and for both scales (under 2^21) that is nearer than the
// real one lies to any half (at least 1 / (2x) away, never on one), so it
// rounds to the same integer. x is 0 only where what it multiplies is 0.
CV_ALWAYS_INLINE cv::v_float32 reciprocal(float scale, const cv::v_float32& x)
{
  const cv::v_float32 q = cv::vx_setall_f32(scale) / cv::v_max(x, cv::vx_setall_f32(1.0f));
  return cv::v_cvt_f32(cv::v_round(q));
}

// (x * divisor + 2^11) >> 12 in floats: the product and the sum stay below
// 2^24, so each is exact, and so is the scaling by a power of two.
CV_ALWAYS_INLINE cv::v_int32 fixedPoint(const cv::v_float32& x, const cv::v_float32& divisor)
{
  return cv::v_floor(cv::v_fma(x, divisor, cv::vx_setall_f32(2048.0f)) * cv::vx_setall_f32(1.0f / 4096.0f));
}

// Hue and saturation of a quarter of the group, in 32-bit lanes, as the
// library computes them: diff * round(255 * 4096 / max) and the sector's
// numerator times round(180 * 4096 / (6 * diff)), each in fixed point with
// 12 fraction bits, hue below 0 wrapped by 180. In floats rather than by
// looking the reciprocals up: a gather costs more than the division.
CV_ALWAYS_INLINE void quarter(const cv::v_int32& numerator, const cv::v_int32& value,
                              const cv::v_int32& diff, cv::v_int32& hue, cv::v_int32& saturation)
{
  const cv::v_float32 d = cv::v_cvt_f32(diff);
  saturation = fixedPoint(d, reciprocal(255.0f * 4096.0f, cv::v_cvt_f32(value)));
  const cv::v_int32 h = fixedPoint(cv::v_cvt_f32(numerator), reciprocal(180.0f * 4096.0f / 6.0f, d));
  hue = h + ((h < cv::vx_setzero_s32()) & cv::vx_setall_s32(180));
}

// Half of the group's hue and saturation, in 16-bit lanes.
CV_ALWAYS_INLINE void halfHueSaturation(const cv::v_uint8& b8, const cv::v_uint8& g8,
                                        const cv::v_uint8& r8, const cv::v_uint8& v8,
                                        const cv::v_uint8& d8, const cv::v_uint8& isRed8,
                                        const cv::v_uint8& isGreen8, bool high, cv::v_int16& hue,
                                        cv::v_int16& saturation)
{
  using namespace cv;
  const v_int16 b = widen(b8, high), g = widen(g8, high), r = widen(r8, high);
  const v_int16 d = widen(d8, high), v = widen(v8, high);
  const v_int16 isRed = widenMask(isRed8, high), isGreen = widenMask(isGreen8, high);
  // The sector of the largest channel, red first, then green.
  const v_int16 numerator = v_select(isRed, g - b, v_select(isGreen, b - r + (d << 1), r - g + (d << 2)));
  v_int32 n0, n1, v0, v1, d0, d1;
  v_expand(numerator, n0, n1);
  v_expand(v, v0, v1);
  v_expand(d, d0, d1);
  v_int32 h0, h1, s0, s1;
  quarter(n0, v0, d0, h0, s0);
  quarter(n1, v1, d1, h1, s1);
  hue = v_pack(h0, h1);
  saturation = v_pack(s0, s1);
}
#endif

}  // namespace

void classRows(const ClassRows& rows, int first, int end)
{
  const int cols = rows.cols;
#if CV_SIMD
  VectorBounds bounds[MAX_COLOUR_CLASSES];
  for (int i = 0; i < rows.count; ++i)
    bounds[i] = vectorBounds(rows.bounds[i]);
  const cv::v_uint8 one = cv::vx_setall_u8(1);
  constexpr int lanes = cv::v_uint8::nlanes;
#endif
  for (int y = first; y < end; ++y)
  {
    const std::uint8_t* src = rows.bgr + y * rows.bgrStep;
    int x = 0;
#if CV_SIMD
    for (; x <= cols - lanes; x += lanes)
    {
      cv::v_uint8 b8, g8, r8;
      cv::v_load_deinterleave(src + 3 * x, b8, g8, r8);
      const cv::v_uint8 v8 = cv::v_max(cv::v_max(b8, g8), r8);
      const cv::v_uint8 d8 = v8 - cv::v_min(cv::v_min(b8, g8), r8);
      const cv::v_uint8 isRed8 = v8 == r8;
      const cv::v_uint8 isGreen8 = (v8 == g8) & ~isRed8;
      cv::v_int16 hueLow, hueHigh, saturationLow, saturationHigh;
      halfHueSaturation(b8, g8, r8, v8, d8, isRed8, isGreen8, false, hueLow, saturationLow);
      halfHueSaturation(b8, g8, r8, v8, d8, isRed8, isGreen8, true, hueHigh, saturationHigh);
      const cv::v_uint8 hue = cv::v_pack_u(hueLow, hueHigh);
      const cv::v_uint8 saturation = cv::v_pack_u(saturationLow, saturationHigh);
      for (int i = 0; i < rows.count; ++i)
      {
        const VectorBounds& c = bounds[i];
        const cv::v_uint8 hueIn = c.hueOutside ? ~inRange(hue, c.hue) : inRange(hue, c.hue);
        const cv::v_uint8 in = hueIn & inRange(saturation, c.saturation) & inRange(v8, c.value);
        cv::v_store(rows.plane[i] + y * rows.planeStep[i] + x, in & one);
      }
    }
#endif
    for (; x < cols; ++x)
      exactBits(rows, src + 3 * x, y, x);
  }
}
