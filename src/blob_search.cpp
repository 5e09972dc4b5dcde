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
// Gives up (returns false) after `contourBudget` contours, with the number
// of rows it went through in `rowsScanned`.
bool scanBorders(cv::Mat& framed, double stopArea, int contourBudget, LargestBlob& largest,
                 int* rowsScanned = nullptr)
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
        {
          if (rowsScanned != nullptr)
            *rowsScanned = y;
          return false;
        }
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

// A row of a plane as bits: bit x % 64 of word x / 64 is set where pixel x
// is not background. One word more than the pixels need, so that the
// columns just past the last one can be looked at.
size_t wordsFor(int cols)
{
  return static_cast<size_t>(cols) / 64 + 1;
}

// Sets the bits of the pixels of `row` that are not background in `bits`,
// which must be clear.
[[gnu::always_inline]] inline void pixelBits(const Pixel* row, int cols, std::uint64_t* bits)
{
  int x = 0;
#if CV_SIMD128
  const cv::v_int8x16 zero = cv::v_setzero_s8();
  for (; x + 16 <= cols; x += 16)
  {
    const auto mask = static_cast<std::uint64_t>(
        static_cast<unsigned>(cv::v_signmask(cv::v_load(row + x) != zero)));
    bits[static_cast<size_t>(x) / 64] |= mask << (static_cast<unsigned>(x) % 64u);
  }
#endif
  for (; x < cols; ++x)
    if (row[x] != 0)
      bits[static_cast<size_t>(x) / 64] |= std::uint64_t{1} << (x % 64);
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
    const size_t words = wordsFor(cols);
    starts.assign(words, 0);
    pixelBits(row, cols, starts.data());
    splitIntoRuns(words);
  }

  // The same from the row's bits, `words` of them (see `pixelBits`).
  [[gnu::always_inline]] void fromBits(const std::uint64_t* bits, size_t words)
  {
    starts.assign(bits, bits + words);
    splitIntoRuns(words);
  }

  // No runs, `cols` pixels wide: the row above the first.
  void clear(int cols)
  {
    const size_t words = wordsFor(cols);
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
  // From the foreground bits in `starts`, in place: a run starts where the
  // pixel to its left is background, and ends where the pixel to its right is.
  [[gnu::always_inline]] void splitIntoRuns(size_t words)
  {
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

    // Room for the columns written past the last run (see `columnsOf`).
    runs.resize(static_cast<size_t>(startCount) + 2 * COLUMNS_AT_ONCE);
    Run* startsOut = runs.data();
    Run* endsOut = runs.data();
    for (size_t w = 0; w < words; ++w)
    {
      startsOut = columnsOf(starts[w], static_cast<int>(w * 64), startsOut, &Run::start);
      endsOut = columnsOf(ends[w], static_cast<int>(w * 64), endsOut, &Run::end);
    }
    runs.resize(static_cast<size_t>(startCount));
  }

  static constexpr int COLUMNS_AT_ONCE = 8;

  // Writes the column of each set bit of `bits` (plus `base`) into `field`
  // of out[0], out[1], ... and returns the run after the last. They are
  // written eight at a time, as many as the word has or not: a loop that
  // ended at the word's last bit would end at a turn the processor cannot
  // foresee, once for every word of a noisy row. What is written past the
  // word's last bit (the column of bit 63) is written over by the next word
  // or lies past the last run; up to 2 * COLUMNS_AT_ONCE - 1 runs past the
  // last are written.
  [[gnu::always_inline]] static Run* columnsOf(std::uint64_t bits, int base, Run* out,
                                               int Run::*field)
  {
    const int count = __builtin_popcountll(bits);
    const auto next = [&]()
    {
      const int column = base + __builtin_ctzll(bits | std::uint64_t{1} << 63);
      bits &= bits - 1;
      return column;
    };
    for (int i = 0; i < COLUMNS_AT_ONCE; ++i)
      out[i].*field = next();
    for (int i = COLUMNS_AT_ONCE; i < count; i += COLUMNS_AT_ONCE)
      for (int j = 0; j < COLUMNS_AT_ONCE; ++j)
        out[i + j].*field = next();
    return out + count;
  }

  // The bits set in `bits` below column x.
  [[gnu::always_inline]] static int countBelow(const std::vector<std::uint64_t>& bits,
                                               const std::vector<int>& before, int x)
  {
    const size_t w = static_cast<size_t>(x) / 64;
    const std::uint64_t below = (std::uint64_t{1} << (static_cast<unsigned>(x) % 64u)) - 1;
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

// Labels the inside of `framed` in bands of rows on `threads`, band b by
// label(b, its rows), into `bands`, resized to their number.
template <typename Band, typename Label>
void labelInBands(const cv::Mat& framed, std::vector<Band>& bands, TaskThreads* threads,
                  const Label& label)
{
  const int rows = framed.rows - 2;
  const int bandCount = std::max(1, std::min(rows / MIN_BAND_ROWS, MAX_BANDS));
  bands.resize(static_cast<size_t>(bandCount));
  runTasks(threads, bandCount,
           [&](int b)
           { label(b, cv::Range(1 + rows * b / bandCount, 1 + rows * (b + 1) / bandCount)); });
}

// Calls touch(b, blob, blobAbove) for each run of band b's first row and
// each run of the last row of band b - 1 that it touches: where the bands'
// blobs are to be joined.
template <typename Band, typename Touch>
void forEachTouchAcrossBands(const std::vector<Band>& bands, const Touch& touch)
{
  for (size_t b = 1; b < bands.size(); ++b)
  {
    const RowRuns& above = bands[b - 1].above;
    for (const Run& run : bands[b].firstRow)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      for (int k = touching.first; k < touching.second; ++k)
        touch(b, run.blob, above.runs[static_cast<size_t>(k)].blob);
    }
  }
}

// Every blob of the plane with its box; the roots of `parent` are the blobs.
// Bands of rows are labelled apart on `threads`, then numbered
// one after another (which keeps the raster order) and joined where their
// first and last rows touch.
void labelBlobs(const cv::Mat& framed, std::vector<BandLabels>& bands, std::vector<int>& parent,
                std::vector<Blob>& blobs, TaskThreads* threads)
{
  labelInBands(framed, bands, threads,
               [&](int b, cv::Range rows) { labelBand(framed, rows, bands[static_cast<size_t>(b)]); });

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
  forEachTouchAcrossBands(bands,
                          [&](size_t b, int blob, int blobAbove)
                          { join(parent, blobs, blob + offsets[b], blobAbove + offsets[b - 1]); });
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

// A whole plane as bits, row after row (see `pixelBits`).
struct PlaneBits
{
  int rows = 0, cols = 0;
  size_t words = 0;
  std::vector<std::uint64_t> bits;

  void resize(int planeRows, int planeCols)
  {
    rows = planeRows;
    cols = planeCols;
    words = wordsFor(planeCols);
    bits.resize(static_cast<size_t>(rows) * words);
  }
  std::uint64_t* row(int y) { return bits.data() + static_cast<size_t>(y) * words; }
  const std::uint64_t* row(int y) const { return bits.data() + static_cast<size_t>(y) * words; }
};

// The foreground of a framed plane as bits.
void foregroundBits(const cv::Mat& framed, PlaneBits& foreground)
{
  foreground.resize(framed.rows, framed.cols);
  std::fill(foreground.bits.begin(), foreground.bits.end(), 0);
  for (int y = 0; y < framed.rows; ++y)
    pixelBits(framed.ptr<Pixel>(y), framed.cols, foreground.row(y));
}

// Within one word: the seeds spread towards bit 0 through the bits of
// `within` below them that are set without a break.
std::uint64_t spreadDown(std::uint64_t seeds, std::uint64_t within)
{
  seeds |= within & (seeds >> 1);
  within &= within >> 1;
  seeds |= within & (seeds >> 2);
  within &= within >> 2;
  seeds |= within & (seeds >> 4);
  within &= within >> 4;
  seeds |= within & (seeds >> 8);
  within &= within >> 8;
  seeds |= within & (seeds >> 16);
  within &= within >> 16;
  return seeds | (within & (seeds >> 32));
}

// Adds to `runs`, whole runs of set bits of `within` (a row, `words` long),
// the runs of `within` that hold a bit of `seeds` (which lie within it);
// whether any was added. Only the words with seeds not yet in `runs` are
// worked on, and from them along the runs into the words beside.
bool growRuns(const std::uint64_t* within, const std::uint64_t* seeds, std::uint64_t* runs,
              size_t words)
{
  // The run or runs of word w through the bits `from`, in that word only.
  const auto fill = [&](size_t w, std::uint64_t from)
  {
    // Upwards by adding: the carry out of a seed runs on to the top of its
    // run. A seed the carry arrives at is not flipped, hence the seeds again.
    const std::uint64_t up = ((within[w] ^ (within[w] + from)) & within[w]) | from;
    const std::uint64_t filled = up | spreadDown(from, within[w]);
    runs[w] |= filled;
    return filled;
  };
  constexpr std::uint64_t TOP = std::uint64_t{1} << 63;
  bool grew = false;
  for (size_t w = 0; w < words; ++w)
  {
    const std::uint64_t fresh = seeds[w] & ~runs[w];
    if (fresh == 0)
      continue;
    grew = true;
    const std::uint64_t filled = fill(w, fresh);
    // A run that reaches the word's end goes on in the word beside.
    std::uint64_t edge = filled;
    for (size_t v = w; v > 0 && (edge & 1u) != 0 && (within[v - 1] & ~runs[v - 1] & TOP) != 0; --v)
      edge = fill(v - 1, TOP);
    edge = filled;
    for (size_t v = w; v + 1 < words && (edge & TOP) != 0 && (within[v + 1] & ~runs[v + 1] & 1u) != 0;
         ++v)
      edge = fill(v + 1, 1u);
  }
  return grew;
}

// Bits set on the columns of a plane `cols` wide.
std::vector<std::uint64_t> columnBits(int cols)
{
  std::vector<std::uint64_t> columns(wordsFor(cols), ~std::uint64_t{0});
  columns.back() = (std::uint64_t{1} << (cols % 64)) - 1;
  return columns;
}

// The plane's background that its frame reaches through background
// (4-connected), as bits in `outside`; `columns` are the bits of the plane's
// columns (`columnBits`). What is not outside is a blob with
// its holes filled. Spread down and up the plane, whole runs of background
// at a time, until nothing more is reached; a row is looked at again only
// when a row beside it has gained. False when that takes more than
// `maxRounds` rounds (a spiral, a maze), which noise and scenes never come
// near.
bool markOutside(const PlaneBits& foreground, const std::vector<std::uint64_t>& columns,
                 PlaneBits& outside, int maxRounds)
{
  const size_t words = foreground.words;
  const int rows = foreground.rows;
  const int cols = foreground.cols;
  outside.resize(rows, cols);
  std::fill(outside.bits.begin(), outside.bits.end(), 0);
  // The columns of the frame on either side of the plane's (`columns`).
  std::vector<std::uint64_t> frameColumns(words, 0);
  frameColumns[0] |= 1u;
  frameColumns[static_cast<size_t>(cols - 1) / 64] |= std::uint64_t{1} << ((cols - 1) % 64);
  std::copy(columns.begin(), columns.end(), outside.row(0));
  std::copy(columns.begin(), columns.end(), outside.row(rows - 1));

  // Rows to look at: those a row beside has gained on since they were.
  std::vector<std::uint8_t> pending(static_cast<size_t>(rows), 1);
  pending[0] = pending[static_cast<size_t>(rows - 1)] = 0;
  std::vector<std::uint64_t> background(words), seeds(words);
  const auto reach = [&](int y)
  {
    if (!pending[static_cast<size_t>(y)])
      return false;
    pending[static_cast<size_t>(y)] = 0;
    const std::uint64_t* fg = foreground.row(y);
    const std::uint64_t* above = outside.row(y - 1);
    const std::uint64_t* below = outside.row(y + 1);
    std::uint64_t* here = outside.row(y);
    for (size_t w = 0; w < words; ++w)
    {
      background[w] = columns[w] & ~fg[w];
      seeds[w] = background[w] & (above[w] | below[w] | frameColumns[w]);
    }
    if (!growRuns(background.data(), seeds.data(), here, words))
      return false;
    pending[static_cast<size_t>(y - 1)] = y - 1 > 0;
    pending[static_cast<size_t>(y + 1)] = y + 1 < rows - 1;
    return true;
  };
  for (int round = 0; round < maxRounds; ++round)
  {
    bool reached = false;
    for (int y = 1; y < rows - 1; ++y)
      reached |= reach(y);
    for (int y = rows - 2; y >= 1; --y)
      reached |= reach(y);
    if (!reached)
      return true;
  }
  return false;
}

// The contour of a blob runs through the centres of its border pixels, so
// of each square between four pixel centres it takes all when the four are
// in the blob, half when three are (cut along the diagonal), else nothing.
// These are counted in halves, row by row: the squares between a row and
// the one above it that have a lower pixel in a run of the row. One over
// two pixels of the run takes a half for each of its upper pixels that is
// in; one at an end of the run, a half when both upper pixels are in. Every
// square with three or four pixels of a blob is counted once so, and no
// other square; the squares in the gaps between runs count nothing.
struct SquareHalves
{
  // Bit x set for a half of square x (the one right of column x); a square
  // of two halves has its bit in both.
  std::vector<std::uint64_t> one, other;
  std::vector<int> before;  // the halves in the words before

  void count(const std::uint64_t* row, const std::uint64_t* above, size_t words)
  {
    one.resize(words);
    other.resize(words);
    before.resize(words);
    int halves = 0;
    for (size_t w = 0; w < words; ++w)
    {
      // The pixels right of those of `row` and `above`.
      const std::uint64_t nextRow = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
      const std::uint64_t nextAbove = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
      const std::uint64_t overTwo = row[w] & nextRow;
      const std::uint64_t atAnEnd = row[w] ^ nextRow;
      one[w] = (overTwo & above[w]) | (atAnEnd & above[w] & nextAbove);
      other[w] = overTwo & nextAbove;
      before[w] = halves;
      halves += __builtin_popcountll(one[w]) + __builtin_popcountll(other[w]);
    }
  }

  // The halves of the squares from the row's start to square x.
  [[gnu::always_inline]] int upTo(int x) const
  {
    const size_t w = static_cast<size_t>(x) / 64;
    const std::uint64_t toX = ~std::uint64_t{0} >> (63u - static_cast<unsigned>(x) % 64u);
    return before[w] + __builtin_popcountll(one[w] & toX) + __builtin_popcountll(other[w] & toX);
  }
};

// A set's place among the largest in one number: its blob's area in halves
// of squares above the place of its first pixel in raster order, since of
// two blobs as large the library lists the later first. A plane has fewer
// than 2^31 pixels here, so neither part overflows its 32 bits.
using Rank = std::uint64_t;
constexpr int RANK_AREA_SHIFT = 32;
constexpr Rank RANK_PLACE_MASK = (Rank{1} << RANK_AREA_SHIFT) - 1;

// Labels of runs, gathered into sets as runs are found to touch. Each label
// has its set's representative at hand, so that finding it is one look, not
// a walk up a tree with a turn the processor cannot foresee at each step;
// joining two sets gives the smaller one the larger one's representative.
struct LabelSets
{
  std::vector<int> representative;
  // Of a representative: its set's rank (area so far and first pixel).
  std::vector<Rank> rank;
  // Each set as a list: the label after this one, or -1; of a
  // representative, its set's last label and its number of labels.
  std::vector<int> next, last, size;

  // Room for `count` labels, kept from one plane to the next.
  void reserve(size_t count)
  {
    if (representative.size() >= count)
      return;
    count = std::max(count, 2 * representative.size());
    for (std::vector<int>* list : {&representative, &next, &last, &size})
      list->resize(count);
    rank.resize(count);
  }

  // Label `label` on its own, its first pixel at `place` in raster order.
  [[gnu::always_inline]] void single(int label, Rank place)
  {
    const auto l = static_cast<size_t>(label);
    representative[l] = label;
    rank[l] = place;
    next[l] = -1;
    last[l] = label;
    size[l] = 1;
  }

  // The representative of the set joined from those of labels a and b.
  int join(int a, int b)
  {
    auto kept = static_cast<size_t>(representative[static_cast<size_t>(a)]);
    auto gone = static_cast<size_t>(representative[static_cast<size_t>(b)]);
    if (kept == gone)
      return static_cast<int>(kept);
    if (size[kept] < size[gone])
      std::swap(kept, gone);
    for (int label = static_cast<int>(gone); label >= 0; label = next[static_cast<size_t>(label)])
      representative[static_cast<size_t>(label)] = static_cast<int>(kept);
    next[static_cast<size_t>(last[kept])] = static_cast<int>(gone);
    last[kept] = last[gone];
    size[kept] += size[gone];
    // The areas add up; the first pixel is the earlier one.
    const Rank areas = (rank[kept] & ~RANK_PLACE_MASK) + (rank[gone] & ~RANK_PLACE_MASK);
    rank[kept] = areas | std::min(rank[kept] & RANK_PLACE_MASK, rank[gone] & RANK_PLACE_MASK);
    return static_cast<int>(kept);
  }
};

// The sets of the runs above that a run touches after the first, to be
// joined to the set of `label` (one label of the run's set). A run that
// touches two runs above follows no pattern (one in ten on a noisy plane),
// and a turn the processor does not foresee costs it the work of several
// runs; so a row's runs are labelled first as though each touched one run
// above or none, and the joins made after. Nothing is lost meanwhile: a
// run's label is looked up in its set when it is read, and the squares a
// run adds to a set are added up with the set it is joined to.
struct DeferredJoin
{
  int label, from, to;  // the runs above from `from` to `to`, `to` not included
};

// The filled blobs of a band of rows: `count` labels in `sets`, with the
// runs of the band's first and last rows, by which it is joined to the
// bands above and below.
struct FilledBand
{
  LabelSets sets;
  std::vector<DeferredJoin> joins;
  int count = 0;
  std::vector<Run> firstRow;
  RowRuns above, here;
  SquareHalves squares;
};

// Labels the runs of rows `rows` of the filled plane into sets, each set's
// rank gaining the squares of its runs as they are labelled.
TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
void labelFilledBand(const PlaneBits& filled, cv::Range rows, FilledBand& band)
{
  LabelSets& sets = band.sets;
  int count = 0;
  band.above.clear(filled.cols);
  for (int y = rows.start; y < rows.end; ++y)
  {
    RowRuns& above = band.above;
    RowRuns& here = band.here;
    here.fromBits(filled.row(y), filled.words);
    // Each run may start a label (and one is written for each run).
    sets.reserve(static_cast<size_t>(count) + here.runs.size());
    const Rank rowPlace = static_cast<Rank>(y) * static_cast<Rank>(filled.cols);
    band.squares.count(filled.row(y), filled.row(y - 1), filled.words);
    // A label to look at where a run touches none above.
    above.runs.push_back(Run{0, 0, 0});
    // A run's squares are those up to its end less those up to the end of
    // the run before it.
    int halvesBefore = 0;
    band.joins.resize(here.runs.size());
    int joins = 0;
    for (Run& run : here.runs)
    {
      const std::pair<int, int> touching = above.touching(run.start, run.end);
      const int halvesToEnd = band.squares.upTo(run.end);
      const int halves = halvesToEnd - halvesBefore;
      halvesBefore = halvesToEnd;

      // Most runs touch one run above or none: without a branch, a new
      // label is written either way and kept only for a run that touches
      // none.
      const int touches = touching.second - touching.first;
      int label = sets.representative[static_cast<size_t>(
          above.runs[static_cast<size_t>(touching.first)].blob)];
      sets.single(count, rowPlace + static_cast<Rank>(run.start));
      const int starts = -static_cast<int>(touches == 0);  // all ones or none
      label = (count & starts) | (label & ~starts);
      count -= starts;
      sets.rank[static_cast<size_t>(label)] += static_cast<Rank>(halves) << RANK_AREA_SHIFT;
      run.blob = label;
      // A run that touches more runs above joins their sets once the row
      // is through (see `DeferredJoin`), listed without a branch.
      band.joins[static_cast<size_t>(joins)] = DeferredJoin{label, touching.first + 1, touching.second};
      joins += static_cast<int>(touches >= 2);
    }
    for (int j = 0; j < joins; ++j)
    {
      const DeferredJoin& join = band.joins[static_cast<size_t>(j)];
      for (int k = join.from; k < join.to; ++k)
        sets.join(join.label, above.runs[static_cast<size_t>(k)].blob);
    }
    if (y == rows.start)
      band.firstRow = here.runs;
    std::swap(band.above, band.here);
  }
  band.count = count;
}

// The sets that reach the first or last row of a band, joined where they
// touch across the bands' borders: a few hundred of them, where the bands
// hold tens of thousands of labels, which therefore are never copied into
// one list.
struct AcrossBands
{
  std::vector<int> parent;
  std::vector<Rank> rank;
  // For each band, for each of its labels: its entry here, or -1.
  std::vector<std::vector<int>> entryOf;

  void clear(const std::vector<FilledBand>& bands)
  {
    parent.clear();
    rank.clear();
    entryOf.resize(bands.size());
    for (size_t b = 0; b < bands.size(); ++b)
      entryOf[b].assign(static_cast<size_t>(bands[b].count), -1);
  }

  // The entry of the set of `label` in band b, made when first asked for.
  int entry(const std::vector<FilledBand>& bands, size_t b, int label)
  {
    const LabelSets& sets = bands[b].sets;
    const auto representative = static_cast<size_t>(sets.representative[static_cast<size_t>(label)]);
    int& e = entryOf[b][representative];
    if (e < 0)
    {
      e = static_cast<int>(parent.size());
      parent.push_back(e);
      rank.push_back(sets.rank[representative]);
    }
    return e;
  }

  void join(int a, int b)
  {
    a = root(parent, a);
    b = root(parent, b);
    if (a == b)
      return;
    parent[static_cast<size_t>(b)] = a;
    Rank& kept = rank[static_cast<size_t>(a)];
    const Rank gone = rank[static_cast<size_t>(b)];
    kept = ((kept & ~RANK_PLACE_MASK) + (gone & ~RANK_PLACE_MASK)) |
           std::min(kept & RANK_PLACE_MASK, gone & RANK_PLACE_MASK);
  }
};

}  // namespace

struct BlobSearchScratch::Lists
{
  std::vector<BandLabels> bands;
  std::vector<int> parent;
  std::vector<Blob> blobs;
  std::vector<std::int64_t> bounds;
  BoundOrder order;
  PlaneBits foreground, outside;
  std::vector<FilledBand> filledBands;
  AcrossBands acrossBands;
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

// The largest of the filled blobs that the bands hold, joined across the
// bands' borders.
LargestBlob largestFilledBlob(const std::vector<FilledBand>& bands, int cols, AcrossBands& across)
{
  across.clear(bands);
  forEachTouchAcrossBands(bands, [&](size_t b, int blob, int blobAbove)
                          { across.join(across.entry(bands, b, blob), across.entry(bands, b - 1, blobAbove)); });

  // Without a branch for each label: whether a label represents its set
  // follows no pattern.
  Rank best = 0;
  for (size_t b = 0; b < bands.size(); ++b)
  {
    const LabelSets& sets = bands[b].sets;
    const std::vector<int>& entryOf = across.entryOf[b];
    for (int l = 0; l < bands[b].count; ++l)
    {
      const auto i = static_cast<size_t>(l);
      // All of the rank or none of it, by a mask rather than a jump.
      const Rank alone = static_cast<Rank>(sets.representative[i] == l) &
                         static_cast<Rank>(entryOf[i] < 0);
      best = std::max(best, sets.rank[i] & (Rank{0} - alone));
    }
  }
  for (size_t e = 0; e < across.parent.size(); ++e)
    best = std::max(best, across.parent[e] == static_cast<int>(e) ? across.rank[e] : 0);

  const auto halves = static_cast<std::int64_t>(best >> RANK_AREA_SHIFT);
  if (halves == 0)
    return LargestBlob();
  const auto place = static_cast<int>(best & RANK_PLACE_MASK);
  return LargestBlob{true, contourArea(halves), cv::Point(place % cols, place / cols)};
}

// Rounds of spreading the outside before the filled search gives up.
constexpr int MAX_OUTSIDE_ROUNDS = 16;

// Every blob of the plane with its holes filled and its contour area, from
// bits alone: no border is followed and the plane is left as it is. The
// outside is found first (on one thread), then the filled blobs are
// labelled in bands of rows on `threads`, and the sets that meet across the
// bands' borders joined. False, with nothing found, when the outside could
// not be found in a few rounds, or the plane is too large to rank its blobs.
bool searchFilled(const cv::Mat& framed, BlobSearchScratch::Lists& lists, TaskThreads* threads,
                  LargestBlob& largest)
{
  // Blobs are ranked by area and place in one 64-bit number (`Rank`).
  if (static_cast<std::int64_t>(framed.rows) * framed.cols >= std::int64_t{1} << 31)
    return false;
  PlaneBits& filled = lists.foreground;
  foregroundBits(framed, filled);
  const std::vector<std::uint64_t> columns = columnBits(framed.cols);
  if (!markOutside(filled, columns, lists.outside, MAX_OUTSIDE_ROUNDS))
    return false;
  for (int y = 0; y < filled.rows; ++y)
  {
    std::uint64_t* row = filled.row(y);
    const std::uint64_t* outside = lists.outside.row(y);
    for (size_t w = 0; w < filled.words; ++w)
      row[w] = columns[w] & ~outside[w];
  }

  std::vector<FilledBand>& bands = lists.filledBands;
  labelInBands(framed, bands, threads, [&](int b, cv::Range rows)
               { labelFilledBand(filled, rows, bands[static_cast<size_t>(b)]); });

  largest = largestFilledBlob(bands, framed.cols, lists.acrossBands);
  return true;
}

// A plane with more blobs than this is labelled: following every border
// costs more than labelling on several threads and following a few.
// (On camera frames the two cost the same at a few dozen blobs; a plane whose
// first blobs are large still has them followed by the scan, which stops at
// the first one above the area band.)
constexpr int BORDER_SCAN_BUDGET = 64;

// A plane whose first rows hold blobs at a rate that would give this many
// in the whole plane is searched by filling and labelling: past it, following
// the borders of the blobs whose box could hold the largest (those of noise
// are sprawling) costs more than finding the outside, which costs the same
// whatever the plane holds. (On the example photos, up to a few thousand
// blobs, the labelled search is the faster by about 0.1 ms a plane; on a dark
// noisy frame, 40,000 blobs, the filled one by a third.)
constexpr int FILLED_SEARCH_BLOBS = 10000;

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
  int rowsScanned = 0;
  if (search == BlobSearch::Adaptive &&
      scanBorders(framed, stopArea, BORDER_SCAN_BUDGET, largest, &rowsScanned))
    return largest;
  const bool fill =
      search == BlobSearch::Filled ||
      (search == BlobSearch::Adaptive &&
       static_cast<std::int64_t>(BORDER_SCAN_BUDGET) * (framed.rows - 2) >=
           static_cast<std::int64_t>(FILLED_SEARCH_BLOBS) * rowsScanned);

  largest = LargestBlob();
  std::unique_ptr<BlobSearchScratch> ownScratch;
  if (scratch == nullptr)
  {
    ownScratch = std::make_unique<BlobSearchScratch>();
    scratch = ownScratch.get();
  }
  if (fill && searchFilled(framed, scratch->lists(), threads, largest))
    return largest;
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
