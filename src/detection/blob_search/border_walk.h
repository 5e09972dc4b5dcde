// Internal to the blob search: following one outer border of a blob, step
// for step as the library's contour search does it and leaving the same
// marks, and summing twice its signed area as it goes. The border scan
// follows every outermost border with it, the labelled search the borders of
// the blobs that may be the largest, and `outerBorder` lists one.
#ifndef TANDRIK_BLOB_SEARCH_BORDER_WALK_H
#define TANDRIK_BLOB_SEARCH_BORDER_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

namespace blobsearch {

// The border scan works on planes of 0 (background) and 1 (foreground), and
// leaves marks on the border pixels it has followed.
using Pixel = std::int8_t;
inline constexpr Pixel BORDER_MARK = 2;
// A border pixel whose right neighbour is background outside the blob.
inline constexpr Pixel RIGHT_BORDER_MARK = static_cast<Pixel>(BORDER_MARK | -128);

// Chain codes: 0 is right, counting counter-clockwise on screen (y down).
inline constexpr int CODE_DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int CODE_DY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Bit s set where the neighbour in direction s is not background. Called at
// every step of a border: kept inline, where the compiler would not.
[[gnu::always_inline]] inline unsigned neighbourPattern(const Pixel* p, std::ptrdiff_t step)
{
  const Pixel* above = p - step;
  const Pixel* below = p + step;
  return static_cast<unsigned>(p[1] != 0) | static_cast<unsigned>(above[1] != 0) << 1 |
         static_cast<unsigned>(above[0] != 0) << 2 | static_cast<unsigned>(above[-1] != 0) << 3 |
         static_cast<unsigned>(p[-1] != 0) << 4 | static_cast<unsigned>(below[-1] != 0) << 5 |
         static_cast<unsigned>(below[0] != 0) << 6 | static_cast<unsigned>(below[1] != 0) << 7;
}

// For each direction we came from and each neighbour pattern, the first
// direction after it, counter-clockwise, that leads to a neighbour (the low
// three bits), and whether that search passed the right neighbour (bit 3).
struct DirectionTable
{
  std::uint8_t next[8][256];
};
inline constexpr unsigned PASSED_RIGHT = 8;

constexpr DirectionTable makeDirectionTable()
{
  DirectionTable table{};
  for (int from = 0; from < 8; ++from)
    for (unsigned pattern = 0; pattern < 256; ++pattern)
    {
      int s = from;
      for (int k = 1; k <= 8; ++k)
      {
        s = (from + k) & 7;
        if ((pattern >> s) & 1u)
          break;
      }
      // Direction 0, the right neighbour, is passed when the search wraps
      // round past it to a direction up to the one it started from.
      const bool passedRight = static_cast<unsigned>(s - 1) < static_cast<unsigned>(from);
      table.next[from][pattern] = static_cast<std::uint8_t>(s | (passedRight ? PASSED_RIGHT : 0));
    }
  return table;
}

inline constexpr DirectionTable NEXT_DIRECTION = makeDirectionTable();

// The pixel steps of the eight chain codes in a plane of row step `step`,
// twice over, so that a direction plus up to 7 needs no wrapping.
struct ChainSteps
{
  explicit ChainSteps(std::ptrdiff_t step)
  {
    for (int s = 0; s < 8; ++s)
      delta[s] = delta[s + 8] = CODE_DX[s] + CODE_DY[s] * step;
  }
  std::ptrdiff_t delta[16];
};

// One outer border being followed: Suzuki and Abe's border following as the
// library's contour search does it, step for step and with the same marks,
// so that the search that goes on afterwards sees the plane as the library's
// would. Twice the border's signed area is summed as it goes.
struct BorderWalk
{
  Pixel* i0;
  Pixel* i1;
  Pixel* i3;
  int s;         // on a step: the direction taken; between steps: the one back
  cv::Point pt;  // the pixel i3 in plane coordinates
  std::int64_t doubleArea;

  // Starts at `start` (pixel `pt` of the plane); a lone pixel is marked at
  // once and has no steps (false).
  [[gnu::always_inline]] bool begin(Pixel* start, cv::Point at, const ChainSteps& steps)
  {
    i0 = start;
    s = 4;
    const int s_end = s;
    do
    {
      s = (s - 1) & 7;
      i1 = i0 + steps.delta[s];
    } while (*i1 == 0 && s != s_end);
    i3 = i0;
    pt = at;
    doubleArea = 0;
    if (s != s_end)
      return true;
    *i0 = RIGHT_BORDER_MARK;
    return false;
  }

  // One step along the border from i3, leaving `s` the direction taken;
  // false once the border is closed. Works on copies of the fields: the
  // mark is written through a pointer to bytes, which may alias any of them
  // as far as the compiler knows, and would have them all read again.
  [[gnu::always_inline]] bool step(std::ptrdiff_t rowStep, const ChainSteps& steps)
  {
    Pixel* const here = i3;
    // Counter-clockwise from the pixel we came from, the first neighbour
    // that is not background; by table, since that search is the branch a
    // processor cannot predict.
    const unsigned next = NEXT_DIRECTION.next[s][neighbourPattern(here, rowStep)];
    const int direction = static_cast<int>(next & 7u);
    Pixel* const i4 = here + steps.delta[direction];
    const cv::Point at = pt;
    const bool closed = i4 == i0 && here == i1;

    s = direction;
    doubleArea += static_cast<std::int64_t>(at.x) * CODE_DY[direction] -
                  static_cast<std::int64_t>(CODE_DX[direction]) * at.y;
    pt = cv::Point(at.x + CODE_DX[direction], at.y + CODE_DY[direction]);
    i3 = i4;

    // A pixel whose right neighbour is background outside the blob gets the
    // mark of a right border, any other a border mark once.
    const Pixel mark = (next & PASSED_RIGHT) != 0 ? RIGHT_BORDER_MARK
                       : *here == 1               ? BORDER_MARK
                                                  : *here;
    *here = mark;
    return !closed;
  }

  // The direction back to the pixel the last step came from.
  [[gnu::always_inline]] void turnBack() { s = (s + 4) & 7; }
};

// Follows the outer border that starts at `start` (pixel `pt` of the plane)
// and returns twice its signed area. With `keepPoints`, `points` receives
// the border as the library's simple chain approximation lists it: the
// points where the direction changes.
template <bool keepPoints>
std::int64_t followOuterBorder(Pixel* start, std::ptrdiff_t step, cv::Point pt,
                               std::vector<cv::Point>* points)
{
  const ChainSteps steps(step);
  BorderWalk walk;
  if (!walk.begin(start, pt, steps))
  {
    if (keepPoints)
      points->push_back(pt);
    return 0;
  }
  int prev_s = walk.s ^ 4;
  for (;;)
  {
    const cv::Point at = walk.pt;
    const bool more = walk.step(step, steps);
    if (keepPoints && walk.s != prev_s)
    {
      points->push_back(at);
      prev_s = walk.s;
    }
    if (!more)
      break;
    walk.turnBack();
  }
  return walk.doubleArea;
}

inline double contourArea(std::int64_t doubleArea)
{
  return static_cast<double>(doubleArea < 0 ? -doubleArea : doubleArea) * 0.5;
}

}  // namespace blobsearch

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_BORDER_WALK_H
