#include "blob_search.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include "task_threads.h"

namespace {

// The border scan works on planes of 0 (background) and 1 (foreground), and
// leaves marks on the border pixels it has followed.
using Pixel = std::int8_t;
constexpr Pixel BORDER_MARK = 2;
// A border pixel whose right neighbour is background outside the blob.
constexpr Pixel RIGHT_BORDER_MARK = static_cast<Pixel>(BORDER_MARK | -128);

// Chain codes: 0 is right, counting counter-clockwise on screen (y down).
constexpr int CODE_DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int CODE_DY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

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
constexpr unsigned PASSED_RIGHT = 8;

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

constexpr DirectionTable NEXT_DIRECTION = makeDirectionTable();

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

// The first column from `x` on whose pixel differs from `prev`, or `width`.
// Most of a plane is long stretches of one value: 64 pixels at a time while
// nothing differs, then 16 to find where.
int nextChange(const Pixel* row, int x, int width, int prev)
{
#if CV_SIMD128
  const cv::v_int8x16 same = cv::v_setall_s8(static_cast<Pixel>(prev));
  for (; x + 64 <= width; x += 64)
  {
    const cv::v_int8x16 differences = (cv::v_load(row + x) ^ same) | (cv::v_load(row + x + 16) ^ same) |
                                      (cv::v_load(row + x + 32) ^ same) | (cv::v_load(row + x + 48) ^ same);
    if (cv::v_check_any(differences != cv::v_setzero_s8()))
      break;
  }
  for (; x + 16 <= width; x += 16)
  {
    const cv::v_int8x16 differs = cv::v_load(row + x) != same;
    if (cv::v_check_any(differs))
      return x + cv::v_scan_forward(differs);
  }
#endif
  while (x < width && row[x] == prev)
    ++x;
  return x;
}

double contourArea(std::int64_t doubleArea)
{
  return static_cast<double>(doubleArea < 0 ? -doubleArea : doubleArea) * 0.5;
}

// The library's contour search in its outermost-contours mode: the same
// raster scan, the same test for a border that starts a new outermost
// contour (a blob in a hole of another is passed over), the same marks. Only
// no list is kept: each border's area is summed while it is followed.
// Gives up (returns false) after `contourBudget` contours.
bool scanBorders(cv::Mat& framed, double stopArea, int contourBudget, LargestBlob& largest)
{
  int contours = 0;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(framed.step);
  const int width = framed.cols - 1;
  for (int y = 1; y < framed.rows - 1; ++y)
  {
    Pixel* row = framed.ptr<Pixel>(y);
    // The last border mark met at a change of pixel value in this row.
    int lnbd = 0;
    int prev = 0;
    int x = 1;
    for (;;)
    {
      x = nextChange(row, x, width, prev);
      if (x >= width)
        break;
      const int p = row[x];

      bool startsOuterContour = prev == 0 && p == 1;
      if (p == 0 && prev == BORDER_MARK)
        lnbd = x - 1;  // leaving a marked pixel into a hole
      // Holes are not followed, nor the outer borders of blobs that lie
      // inside another's outer border.
      if (startsOuterContour && row[lnbd] > 0)
        startsOuterContour = false;

      if (startsOuterContour)
      {
        if (++contours > contourBudget)
          return false;
        const double area = contourArea(followOuterBorder<false>(row + x, step, cv::Point(x - 1, y - 1), nullptr));
        // The library lists the contours last found first, and the first
        // of the largest wins: here, the last.
        if (area > 0.0 && area >= largest.area)
          largest = LargestBlob{true, area, cv::Point(x, y)};
        if (largest.area >= stopArea)
          return true;
        prev = row[x];
        ++x;
        continue;
      }
      prev = p;
      if ((prev & -2) != 0)
        lnbd = x;
      ++x;
    }
  }
  return true;
}

// A blob as labelling sees it: its bounding box and its first pixel in
// raster order, where its outermost contour starts.
struct Blob
{
  int left, right, top, bottom;
  cv::Point first;
};

// Row runs of foreground, 8-connected to the runs of the row above when
// they touch or meet at a corner; union-find over the blobs they belong to.
struct Run
{
  int start, end;  // first and last column
  int blob;
};

int root(std::vector<int>& parent, int blob)
{
  while (parent[blob] != blob)
  {
    parent[blob] = parent[parent[blob]];
    blob = parent[blob];
  }
  return blob;
}

// Blobs are numbered in the raster order of their first pixels, so the
// lower number keeps its first pixel.
int join(std::vector<int>& parent, std::vector<Blob>& blobs, int a, int b)
{
  a = root(parent, a);
  b = root(parent, b);
  if (a == b)
    return a;
  if (b < a)
    std::swap(a, b);
  parent[b] = a;
  Blob& kept = blobs[a];
  const Blob& gone = blobs[b];
  kept.left = std::min(kept.left, gone.left);
  kept.right = std::max(kept.right, gone.right);
  kept.bottom = std::max(kept.bottom, gone.bottom);
  return a;
}

// One row of a plane as runs of foreground, found and matched to the row
// above by bit operations: on a noisy plane, a branch for each run or each
// pixel would be mispredicted about every other time.
struct RowRuns
{
  // Bit x set where a run starts, and where a run ends, at column x.
  std::vector<std::uint64_t> starts, ends;
  // The bits set in the words before each word of `starts` and `ends`.
  std::vector<int> startsBefore, endsBefore;
  std::vector<Run> runs;  // in column order

  // The runs of `row`, `cols` pixels wide, whose first and last pixels are
  // background (the frame).
  [[gnu::always_inline]] void find(const Pixel* row, int cols)
  {
    const size_t words = static_cast<size_t>(cols) / 64 + 1;
    starts.assign(words, 0);
    int x = 0;
#if CV_SIMD128
    const cv::v_int8x16 zero = cv::v_setzero_s8();
    for (; x + 16 <= cols; x += 16)
    {
      const auto mask = static_cast<std::uint64_t>(
          static_cast<unsigned>(cv::v_signmask(cv::v_load(row + x) != zero)));
      starts[static_cast<size_t>(x) / 64] |= mask << (x % 64);
    }
#endif
    for (; x < cols; ++x)
      if (row[x] != 0)
        starts[static_cast<size_t>(x) / 64] |= std::uint64_t{1} << (x % 64);

    // From the foreground bits, in place: a run starts where the pixel to
    // its left is background, and ends where the pixel to its right is.
    ends.resize(words);
    startsBefore.resize(words);
    endsBefore.resize(words);
    std::uint64_t left = 0;  // the last bit of the word before
    int startCount = 0, endCount = 0;
    for (size_t w = 0; w < words; ++w)
    {
      const std::uint64_t bits = starts[w];
      const std::uint64_t right = w + 1 < words ? starts[w + 1] : 0;
      starts[w] = bits & ~(bits << 1 | left >> 63);
      ends[w] = bits & ~(bits >> 1 | right << 63);
      left = bits;
      startsBefore[w] = startCount;
      endsBefore[w] = endCount;
      startCount += __builtin_popcountll(starts[w]);
      endCount += __builtin_popcountll(ends[w]);
    }

    runs.resize(static_cast<size_t>(startCount));
    size_t n = 0, m = 0;
    for (size_t w = 0; w < words; ++w)
    {
      for (std::uint64_t bits = starts[w]; bits != 0; bits &= bits - 1)
        runs[n++].start = static_cast<int>(w * 64) + __builtin_ctzll(bits);
      for (std::uint64_t bits = ends[w]; bits != 0; bits &= bits - 1)
        runs[m++].end = static_cast<int>(w * 64) + __builtin_ctzll(bits);
    }
  }

  // No runs, `cols` pixels wide: the row above the first.
  void clear(int cols)
  {
    const size_t words = static_cast<size_t>(cols) / 64 + 1;
    starts.assign(words, 0);
    ends.assign(words, 0);
    startsBefore.assign(words, 0);
    endsBefore.assign(words, 0);
    runs.clear();
  }

  // The runs of this row that touch, at a side or a corner, a run of the row
  // below from column `start` to `end`: [first, last), by counting the runs
  // that end left of it and those that start before its right neighbour.
  [[gnu::always_inline]] std::pair<int, int> touching(int start, int end) const
  {
    return {countBelow(ends, endsBefore, start - 1), countBelow(starts, startsBefore, end + 2)};
  }

private:
  // The bits set in `bits` below column x.
  [[gnu::always_inline]] static int countBelow(const std::vector<std::uint64_t>& bits,
                                               const std::vector<int>& before, int x)
  {
    const size_t w = static_cast<size_t>(x) / 64;
    const std::uint64_t below = (std::uint64_t{1} << (x % 64)) - 1;
    return before[w] + __builtin_popcountll(bits[w] & below);
  }
};

// The blobs of a band of rows of the plane, numbered from 0 in the raster
// order of their first pixels, with the runs of the band's first and last
// rows, by which it is joined to the bands above and below.
struct BandLabels
{
  std::vector<int> parent;
  std::vector<Blob> blobs;
  std::vector<Run> firstRow;
  RowRuns above, here;  // once the band is labelled, `above` is its last row
};

// Counting the bits of a word is one instruction where the processor has
// it, and a dozen without: a build for each, chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__)
#define TANDRIK_WITH_POPCOUNT_WHERE_PRESENT __attribute__((target_clones("popcnt", "default")))
#else
#define TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
#endif

TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
void labelBand(const cv::Mat& framed, cv::Range rows, BandLabels& band)
{
  std::vector<int>& parent = band.parent;
  std::vector<Blob>& blobs = band.blobs;
  parent.clear();
  blobs.clear();
  band.above.clear(framed.cols);
  for (int y = rows.start; y < rows.end; ++y)
  {
    RowRuns& above = band.above;
    RowRuns& here = band.here;
    here.find(framed.ptr<Pixel>(y), framed.cols);
    for (Run& run : here.runs)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      run.blob = -1;
      for (int k = touching.first; k < touching.second; ++k)
      {
        const int blobAbove = above.runs[static_cast<size_t>(k)].blob;
        run.blob = run.blob < 0 ? root(parent, blobAbove)
                                : join(parent, blobs, run.blob, blobAbove);
      }
      if (run.blob < 0)
      {
        run.blob = static_cast<int>(blobs.size());
        parent.push_back(run.blob);
        blobs.push_back(Blob{run.start, run.end, y, y, cv::Point(run.start, y)});
        continue;
      }
      Blob& blob = blobs[static_cast<size_t>(run.blob)];
      blob.left = std::min(blob.left, run.start);
      blob.right = std::max(blob.right, run.end);
      blob.bottom = y;
    }
    if (y == rows.start)
      band.firstRow = here.runs;
    std::swap(band.above, band.here);
  }
}

// Bands of at least this many rows, and at most this many bands: enough to
// keep the threads busy, few enough that the joins cost nothing.
constexpr int MIN_BAND_ROWS = 48;
constexpr int MAX_BANDS = 8;

// Every blob of the plane with its box; the roots of `parent` are the blobs.
// Bands of rows are labelled apart on `threads`, then numbered
// one after another (which keeps the raster order) and joined where their
// first and last rows touch.
void labelBlobs(const cv::Mat& framed, std::vector<BandLabels>& bands, std::vector<int>& parent,
                std::vector<Blob>& blobs, TaskThreads* threads)
{
  const int rows = framed.rows - 2;
  const int bandCount = std::max(1, std::min(rows / MIN_BAND_ROWS, MAX_BANDS));
  bands.resize(static_cast<size_t>(bandCount));
  runTasks(threads, bandCount,
           [&](int b)
           {
             labelBand(framed, cv::Range(1 + rows * b / bandCount, 1 + rows * (b + 1) / bandCount),
                       bands[static_cast<size_t>(b)]);
           });

  parent.clear();
  blobs.clear();
  std::vector<int> offsets;
  for (const BandLabels& band : bands)
  {
    const int offset = static_cast<int>(blobs.size());
    offsets.push_back(offset);
    for (const int p : band.parent)
      parent.push_back(p + offset);
    blobs.insert(blobs.end(), band.blobs.begin(), band.blobs.end());
  }
  for (size_t b = 1; b < bands.size(); ++b)
  {
    const RowRuns& above = bands[b - 1].above;
    for (const Run& run : bands[b].firstRow)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      for (int k = touching.first; k < touching.second; ++k)
        join(parent, blobs, run.blob + offsets[b],
             above.runs[static_cast<size_t>(k)].blob + offsets[b - 1]);
    }
  }
}

bool laterInRaster(cv::Point a, cv::Point b)
{
  return a.y > b.y || (a.y == b.y && a.x > b.x);
}

// Whether a blob of `area` whose first pixel is `first` comes before
// `largest` in the library's list of the largest: larger, or as large and
// found later.
bool outranks(double area, cv::Point first, const LargestBlob& largest)
{
  return area > 0.0 &&
         (area > largest.area || (area == largest.area && laterInRaster(first, largest.start)));
}

// The contour area of the blob whose first pixel is `first`, in `framed`.
double blobArea(cv::Mat& framed, cv::Point first)
{
  return contourArea(followOuterBorder<false>(framed.ptr<Pixel>(first.y) + first.x,
                                              static_cast<std::ptrdiff_t>(framed.step),
                                              first - cv::Point(1, 1), nullptr));
}

// The contour areas of the blobs whose first pixels are `firsts`, in
// `framed`. A step along a border waits on the step before it (the pixel it
// arrives at decides the next), so the borders are followed a few at once,
// a step of each in turn: the processor overlaps the waits. Borders of
// different blobs never touch the same pixel, so each is followed as it
// would be alone.
void blobAreas(cv::Mat& framed, const cv::Point* firsts, int count, double* areas)
{
  const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(framed.step);
  const ChainSteps steps(rowStep);
  int next = 0;
  // Starts `walk` on the next blob that has a border to follow; a lone
  // pixel has area 0 at once.
  const auto startNext = [&](BorderWalk& walk, int& blob)
  {
    while (next < count)
    {
      blob = next++;
      const cv::Point first = firsts[blob];
      if (walk.begin(framed.ptr<Pixel>(first.y) + first.x, first - cv::Point(1, 1), steps))
        return true;
      areas[blob] = 0.0;
    }
    return false;
  };
  // Two walks, kept apart (not in an array) so that they stay in registers.
  BorderWalk one, two;
  int blobOne = 0, blobTwo = 0;
  bool oneOn = startNext(one, blobOne);
  bool twoOn = oneOn && startNext(two, blobTwo);
  while (oneOn && twoOn)
  {
    const bool oneGoesOn = one.step(rowStep, steps);
    const bool twoGoesOn = two.step(rowStep, steps);
    one.turnBack();
    two.turnBack();
    if (!oneGoesOn)
    {
      areas[blobOne] = contourArea(one.doubleArea);
      oneOn = startNext(one, blobOne);
    }
    if (!twoGoesOn)
    {
      areas[blobTwo] = contourArea(two.doubleArea);
      twoOn = startNext(two, blobTwo);
    }
  }
  BorderWalk& last = oneOn ? one : two;
  int& lastBlob = oneOn ? blobOne : blobTwo;
  for (bool on = oneOn || twoOn; on; on = startNext(last, lastBlob))
  {
    while (last.step(rowStep, steps))
      last.turnBack();
    areas[lastBlob] = contourArea(last.doubleArea);
  }
}

// Blobs by the largest contour area their box can hold, largest first. A
// noisy plane has tens of thousands of blobs and only the few largest are
// wanted: the blobs are put in groups of bounds a quarter of a power of two
// apart (a counting sort, without a branch per blob), and a group is sorted
// only when the search comes to it.
class BoundOrder
{
public:
  // Orders the blobs i whose bounds[i] is above 0 and at least `least`;
  // the others are never taken.
  void arrange(const std::vector<std::int64_t>& bounds, double least)
  {
    // Those never taken are dropped first, without a branch for each.
    candidates_.resize(bounds.size());
    size_t count = 0;
    for (size_t i = 0; i < bounds.size(); ++i)
    {
      candidates_[count] = {bounds[i], static_cast<int>(i)};
      count += static_cast<size_t>(bounds[i] > 0) &
               static_cast<size_t>(static_cast<double>(bounds[i]) >= least);
    }
    candidates_.resize(count);

    groupOf_.resize(count);
    std::vector<int> groupStart(GROUPS + 1, 0);
    for (size_t i = 0; i < count; ++i)
    {
      groupOf_[i] = group(candidates_[i].first);
      ++groupStart[groupOf_[i] + 1];
    }
    for (int g = 0; g < GROUPS; ++g)
      groupStart[g + 1] += groupStart[g];
    groupEnd_.assign(groupStart.begin() + 1, groupStart.end());
    order_.resize(count);
    for (size_t i = 0; i < count; ++i)
      order_[static_cast<size_t>(groupStart[groupOf_[i]]++)] = candidates_[i];
    // Taking starts past the top group.
    group_ = GROUPS;
    cursor_ = end_ = count;
  }

  // The blob of the largest bound not yet taken, if that bound is at least
  // `least`.
  bool next(double least, int& blob)
  {
    while (cursor_ == end_)
    {
      if (group_ == 0)
        return false;
      --group_;
      cursor_ = group_ == 0 ? 0 : static_cast<size_t>(groupEnd_[group_ - 1]);
      end_ = static_cast<size_t>(groupEnd_[group_]);
      std::sort(order_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                order_.begin() + static_cast<std::ptrdiff_t>(end_), std::greater<>());
    }
    if (static_cast<double>(order_[cursor_].first) < least)
      return false;
    blob = order_[cursor_++].second;
    return true;
  }

private:
  // Four groups for each power of two, by the two bits after the leading
  // one; up to 4 x 62 + 3 for a positive 63-bit bound.
  static constexpr int GROUPS = 4 * 62 + 4;
  static std::uint8_t group(std::int64_t bound)
  {
    const auto value = static_cast<std::uint64_t>(bound);
    const int exponent = 63 - __builtin_clzll(value);
    const auto nextTwoBits = static_cast<int>((value << 2 >> exponent) & 3u);
    return static_cast<std::uint8_t>(4 * exponent + nextTwoBits);
  }

  std::vector<std::pair<std::int64_t, int>> candidates_;  // the blobs that may be taken
  std::vector<std::uint8_t> groupOf_;                     // and their groups
  std::vector<std::pair<std::int64_t, int>> order_;       // by group, sorted when reached
  std::vector<int> groupEnd_;                             // where each group ends in `order_`
  int group_ = 0;
  size_t cursor_ = 0, end_ = 0;
};

}  // namespace

struct BlobSearchScratch::Lists
{
  std::vector<BandLabels> bands;
  std::vector<int> parent;
  std::vector<Blob> blobs;
  std::vector<std::int64_t> bounds;
  BoundOrder order;
};

BlobSearchScratch::BlobSearchScratch() : lists_(std::make_unique<Lists>()) {}
BlobSearchScratch::~BlobSearchScratch() = default;

namespace {

// A contour's area is at most that of its bounding box through the pixel
// centres, (width - 1) x (height - 1); blobs inside the holes of another
// have a smaller box and a smaller area than it. So the blobs are followed
// from the largest box down, until no box can hold the largest area found.
//
// The borders are followed on several threads. Each blob is followed
// by one of them, and a border's neighbours hold only its own blob or
// background, so two borders followed at once never touch the same pixel.
// Every blob whose box can hold the largest area is still followed (and a
// few more, taken before a larger area was counted in), so the answer is
// the one the blobs would give one after another.
void searchLabelled(cv::Mat& framed, double stopArea, BlobSearchScratch::Lists& lists,
                    TaskThreads* threads, LargestBlob& largest)
{
  std::vector<int>& parent = lists.parent;
  std::vector<Blob>& blobs = lists.blobs;
  labelBlobs(framed, lists.bands, parent, blobs, threads);

  // Only the roots are blobs; the other labels were joined to them.
  std::vector<std::int64_t>& bounds = lists.bounds;
  bounds.resize(blobs.size());
  size_t widest = 0;
  for (size_t b = 0; b < blobs.size(); ++b)
  {
    bounds[b] = static_cast<std::int64_t>(parent[b] == static_cast<int>(b)) *
                (blobs[b].right - blobs[b].left) * (blobs[b].bottom - blobs[b].top);
    if (bounds[b] > bounds[widest])
      widest = b;
  }
  if (bounds.empty() || bounds[widest] == 0)
    return;

  // The blob of the largest box first, as the order below would take it:
  // its area is a floor for the answer, below which no box need be ordered.
  const cv::Point widestFirst = blobs[widest].first;
  const double widestArea = blobArea(framed, widestFirst);
  if (outranks(widestArea, widestFirst, largest))
    largest = LargestBlob{true, widestArea, widestFirst};
  if (largest.area >= stopArea)
    return;
  bounds[widest] = 0;
  BoundOrder& order = lists.order;
  order.arrange(bounds, largest.area);

  std::mutex searchState;  // guards `order`, `largest` and `done`
  bool done = false;
  const auto follower = [&](int)
  {
    // A few blobs at a time, so that the followers seldom wait for each
    // other; the areas found are counted in when the next few are taken.
    constexpr int BATCH = 16;
    std::array<cv::Point, BATCH> firsts;
    std::array<double, BATCH> areas;
    int count = 0;
    for (;;)
    {
      {
        const std::lock_guard<std::mutex> lock(searchState);
        for (int i = 0; i < count; ++i)
          if (outranks(areas[i], firsts[i], largest))
            largest = LargestBlob{true, areas[i], firsts[i]};
        done = done || largest.area >= stopArea;
        count = 0;
        int blob = 0;
        while (!done && count < BATCH && order.next(largest.area, blob))
          firsts[count++] = blobs[static_cast<size_t>(blob)].first;
      }
      if (count == 0)
        return;
      blobAreas(framed, firsts.data(), count, areas.data());
    }
  };
  runTasks(threads, std::max(1, cv::getNumThreads()), follower);
}

// A plane with more blobs than this is labelled: following every border
// costs more than labelling on several threads and following a few.
// (On camera frames the two cost the same at a few dozen blobs; a plane whose
// first blobs are large still has them followed by the scan, which stops at
// the first one above the area band.)
constexpr int BORDER_SCAN_BUDGET = 64;

}  // namespace

LargestBlob findLargestBlob(cv::Mat& framed, double stopArea, BlobSearch search,
                            BlobSearchScratch* scratch, TaskThreads* threads)
{
  LargestBlob largest;
  if (search == BlobSearch::BorderScan)
  {
    scanBorders(framed, stopArea, INT32_MAX, largest);
    return largest;
  }
  if (search == BlobSearch::Adaptive && scanBorders(framed, stopArea, BORDER_SCAN_BUDGET, largest))
    return largest;

  largest = LargestBlob();
  std::unique_ptr<BlobSearchScratch> ownScratch;
  if (scratch == nullptr)
  {
    ownScratch = std::make_unique<BlobSearchScratch>();
    scratch = ownScratch.get();
  }
  searchLabelled(framed, stopArea, scratch->lists(), threads, largest);
  return largest;
}

std::vector<cv::Point> outerBorder(cv::Mat& framed, cv::Point start)
{
  std::vector<cv::Point> points;
  followOuterBorder<true>(framed.ptr<Pixel>(start.y) + start.x,
                          static_cast<std::ptrdiff_t>(framed.step), start - cv::Point(1, 1), &points);
  return points;
}
