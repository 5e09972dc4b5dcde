// The outermost blobs of a noisy plane that can have an area, found and
// measured on its bits in bands of rows (see blob_list_pruning.h).
//
// Why no blob of the library's list is missed, nor measured otherwise. The
// library's outer contour of a blob runs through the centres of its border
// pixels, so its area is that of the squares between pixel centres it
// takes: all of a square whose four pixels are in the blob with its holes
// filled, half of one with three, nothing of the others
// (blob_search/square_halves.h). A blob none of whose squares holds three
// of its filled pixels has area 0 and is never listed; it has no hole (its
// filling added none), so no blob lies inside it, and passing it over
// changes no other blob's contour nor what is outermost. Each filled blob
// left is one outermost blob with its holes and what lies in them filled:
// its outer contour is the outermost blob's, which runs through its own
// pixels beside the outside alone, and its squares are counted run by run
// as the filled search counts them. Its first pixel in raster order lies on
// its top row, so is no pixel of a hole: it is the outermost blob's, where
// the library's scan meets its border, and the library's order of contours
// is the order of those pixels.
//
// Why the bands find what one pass over the whole plane finds. The outside
// is what spreads from the frame through background, the kept blobs what
// spreads from the squares of three through the filled blobs: each is the
// same however the rows are taken, as long as the spreading goes on until
// nothing more is reached. Each band spreads within its own rows, as
// though the rows beyond them held nothing, so that no band reads a row
// another writes; then the rows where bands meet are looked at again beside
// their neighbours, and the spreading goes on from them over the whole
// plane until nothing more is reached. The kept blobs are then labelled
// band by band, as the filled search labels its blobs, and the sets that
// meet across the bands' borders joined.

#include "detection/blob_list_pruning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "detection/blob_search/bands.h"
#include "detection/blob_search/row_runs.h"
#include "detection/blob_search/run_growth.h"
#include "detection/task_threads.h"

namespace tandrik {

using namespace blobsearch;

namespace {

// Rounds of spreading before the pruning gives up: noise and scenes need
// two or three.
constexpr int MAX_ROUNDS = 16;

// The blob pixels of `row` in a square of four pixels with `above` of which
// three or four are in: of each such square, its pixels in `row` (one or
// two), which lie in the same blob as the rest.
void squareSeeds(const std::uint64_t* row, const std::uint64_t* above, std::size_t words,
                 std::uint64_t* seeds)
{
  std::uint64_t carry = 0;  // squares of the word before at its last column
  for (std::size_t w = 0; w < words; ++w)
  {
    // The pixels right of those of `row` and `above`: square x has pixels x
    // and x + 1 of both rows.
    const std::uint64_t rowRight = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
    const std::uint64_t aboveRight = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
    const std::uint64_t threeOrFour =
        (row[w] & rowRight & (above[w] | aboveRight)) | (above[w] & aboveRight & (row[w] | rowRight));
    seeds[w] = row[w] & (threeOrFour | threeOrFour << 1 | carry);
    carry = threeOrFour >> 63;
  }
}

// The pixels beside (at a side or a corner) those of `bits` in the row
// above or below, as one row: `bits` and its neighbours left and right.
void widen(const std::uint64_t* bits, std::size_t words, std::uint64_t* wide)
{
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t left = w > 0 ? bits[w - 1] >> 63 : 0;
    const std::uint64_t right = w + 1 < words ? bits[w + 1] << 63 : 0;
    wide[w] = bits[w] | bits[w] << 1 | left | bits[w] >> 1 | right;
  }
}

// Rounds of looking at the rows of `rows` that wait to be looked at (in
// `pending`), down and up the rows (or up first), each row that gains
// making the rows beside it wait; until a round gains nothing (true), or
// for at most MAX_ROUNDS rounds (false). reach(y) spreads into row y from
// the rows beside it, and says whether it gained.
template <typename Reach>
bool spread(cv::Range rows, std::vector<std::uint8_t>& pending, bool downFirst, const Reach& reach)
{
  std::uint8_t* const waiting = pending.data();
  const auto look = [&](int y)
  {
    if (!waiting[y])
      return false;
    waiting[y] = 0;
    if (!reach(y))
      return false;
    // Only the rows of `rows`: the rows beyond may be another band's.
    if (y > rows.start)
      waiting[y - 1] = 1;
    if (y + 1 < rows.end)
      waiting[y + 1] = 1;
    return true;
  };
  for (int round = 0; round < MAX_ROUNDS; ++round)
  {
    bool grew = false;
    for (const bool down : {downFirst, !downFirst})
      if (down)
        for (int y = rows.start; y < rows.end; ++y)
          grew |= look(y);
      else
        for (int y = rows.end - 1; y >= rows.start; --y)
          grew |= look(y);
    if (!grew)
      return true;
  }
  return false;
}

// The rows that spreading in `rows` may read: its own, and the frame's rows
// beside them, which nothing writes; all of a plane of `planeRows` for the
// rows between its frame's.
cv::Range readableRows(cv::Range rows, int planeRows)
{
  return cv::Range(rows.start == 1 ? 0 : rows.start, rows.end == planeRows - 1 ? planeRows : rows.end);
}

// Row y of `bits` where it may be read, else a row of nothing.
const std::uint64_t* rowOr(const PlaneBits& bits, int y, cv::Range readable, const std::uint64_t* none)
{
  return y >= readable.start && y < readable.end ? bits.row(y) : none;
}

// Spreads the outside, 4-connected, through the background of `band`'s rows
// from the frame's columns and from the rows beside.
bool spreadOutside(PruningLists& lists, PruningBand& band, bool downFirst)
{
  const PlaneBits& foreground = lists.filled;
  PlaneBits& outside = lists.outside;
  const std::size_t words = foreground.words;
  const cv::Range readable = readableRows(band.rows, foreground.rows);
  return spread(band.rows, lists.pending, downFirst,
                [&](int y)
                {
                  const std::uint64_t* fg = foreground.row(y);
                  const std::uint64_t* above = rowOr(outside, y - 1, readable, lists.none.data());
                  const std::uint64_t* below = rowOr(outside, y + 1, readable, lists.none.data());
                  for (std::size_t w = 0; w < words; ++w)
                  {
                    band.background[w] = lists.columns[w] & ~fg[w];
                    band.seeds[w] = band.background[w] & (above[w] | below[w] | lists.frameColumns[w]);
                  }
                  return growRuns(band.background.data(), band.seeds.data(), outside.row(y), words);
                });
}

// Spreads the kept blobs, 8-connected, through the filled blobs of
// `band`'s rows from the rows beside.
bool spreadKept(PruningLists& lists, PruningBand& band, bool downFirst)
{
  const PlaneBits& filled = lists.filled;
  PlaneBits& kept = lists.kept;
  const std::size_t words = filled.words;
  const cv::Range readable = readableRows(band.rows, filled.rows);
  return spread(band.rows, lists.pending, downFirst,
                [&](int y)
                {
                  const std::uint64_t* above = rowOr(kept, y - 1, readable, lists.none.data());
                  const std::uint64_t* below = rowOr(kept, y + 1, readable, lists.none.data());
                  const std::uint64_t* blobs = filled.row(y);
                  for (std::size_t w = 0; w < words; ++w)
                    band.seeds[w] = above[w] | below[w];
                  widen(band.seeds.data(), words, band.reach.data());
                  for (std::size_t w = 0; w < words; ++w)
                    band.reach[w] &= blobs[w];
                  return growRuns(blobs, band.reach.data(), kept.row(y), words);
                });
}

// The plane's bits in `band`'s rows, and the outside spread through them.
void outsideInBand(const cv::Mat& framed, PruningLists& lists, PruningBand& band)
{
  const std::size_t words = lists.filled.words;
  for (int y = band.rows.start; y < band.rows.end; ++y)
  {
    std::uint64_t* bits = lists.filled.row(y);
    std::fill(bits, bits + words, 0);
    pixelBits(framed.ptr<Pixel>(y), framed.cols, bits);
    std::uint64_t* outside = lists.outside.row(y);
    std::fill(outside, outside + words, 0);
    lists.pending[static_cast<std::size_t>(y)] = 1;
  }
  band.settled = spreadOutside(lists, band, true);
}

// The blobs of `band`'s rows with their holes filled (what is not outside),
// and from their squares of three or four pixels the kept blobs grown down
// the rows at once, then through their runs down and up until they gain
// nothing more.
void keptInBand(PruningLists& lists, PruningBand& band)
{
  PlaneBits& filled = lists.filled;
  PlaneBits& kept = lists.kept;
  const std::size_t words = filled.words;
  const auto fill = [&](int y, std::uint64_t* row)
  {
    const std::uint64_t* outside = lists.outside.row(y);
    for (std::size_t w = 0; w < words; ++w)
      row[w] = lists.columns[w] & ~outside[w];
  };
  for (int y = band.rows.start; y < band.rows.end; ++y)
  {
    fill(y, filled.row(y));
    std::fill(kept.row(y), kept.row(y) + words, 0);
    lists.pending[static_cast<std::size_t>(y)] = 0;
  }
  // The row above, filled here too: its band may be filling it.
  fill(band.rows.start - 1, band.filledAbove.data());
  const cv::Range readable = readableRows(band.rows, filled.rows);
  for (int y = band.rows.start; y < band.rows.end; ++y)
  {
    const std::uint64_t* blobs = filled.row(y);
    squareSeeds(blobs, y == band.rows.start ? band.filledAbove.data() : filled.row(y - 1), words,
                band.seeds.data());
    widen(rowOr(kept, y - 1, readable, lists.none.data()), words, band.reach.data());
    for (std::size_t w = 0; w < words; ++w)
      band.seeds[w] |= band.reach[w] & blobs[w];
    if (growRuns(blobs, band.seeds.data(), kept.row(y), words) && y > band.rows.start)
      lists.pending[static_cast<std::size_t>(y - 1)] = 1;
  }
  // Up the rows first: the pass down has been made.
  band.settled = spreadKept(lists, band, false);
}

// Marks the rows where bands meet as waiting: each band spread into them
// as though the other held nothing.
void meetBands(PruningLists& lists)
{
  for (const PruningBand& band : lists.bands)
  {
    lists.pending[static_cast<std::size_t>(band.rows.start)] = 1;
    lists.pending[static_cast<std::size_t>(band.rows.end - 1)] = 1;
  }
}

bool allSettled(const std::vector<PruningBand>& bands)
{
  return std::all_of(bands.begin(), bands.end(), [](const PruningBand& band) { return band.settled; });
}

// The bands of the rows between the frame's of a plane of `rows`, as the
// filled search takes them (bands.h), but at most `most`, each with room
// for a row of bits.
void makeBands(PruningLists& lists, int rows, std::size_t words, int most)
{
  const int inside = rows - 2;
  const int count = std::max(1, std::min({inside / MIN_BAND_ROWS, MAX_BANDS, most}));
  lists.bands.resize(static_cast<std::size_t>(count));
  for (int b = 0; b < count; ++b)
    lists.bands[static_cast<std::size_t>(b)].rows = cv::Range(1 + inside * b / count, 1 + inside * (b + 1) / count);
  lists.whole.rows = cv::Range(1, rows - 1);
  const auto roomFor = [&](PruningBand& band)
  {
    for (std::vector<std::uint64_t>* row : {&band.background, &band.seeds, &band.reach, &band.filledAbove})
      row->resize(words);
  };
  for (PruningBand& band : lists.bands)
    roomFor(band);
  roomFor(lists.whole);
  lists.labels.resize(lists.bands.size());
}

// Runs task(band) for each band, on `threads` or on the caller.
void inBands(TaskThreads* threads, std::vector<PruningBand>& bands, const std::function<void(int)>& task)
{
  if (threads != nullptr)
    threads->run(static_cast<int>(bands.size()), task);
  else
    for (int b = 0; b < static_cast<int>(bands.size()); ++b)
      task(b);
}

// The halves of squares between `row` and `above` (square_halves.h), as the
// bits of two words a word: of each square x (pixels x and x + 1 of both
// rows) whose lower pixels hold a run's, one bit in `one` and, for a square
// of two halves, one in `other`.
[[gnu::always_inline]] inline void squareHalves(const std::uint64_t* row, const std::uint64_t* above,
                                                std::size_t words, std::uint64_t* one, std::uint64_t* other)
{
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t rowRight = row[w] >> 1 | (w + 1 < words ? row[w + 1] << 63 : 0);
    const std::uint64_t aboveRight = above[w] >> 1 | (w + 1 < words ? above[w + 1] << 63 : 0);
    const std::uint64_t overTwo = row[w] & rowRight;
    const std::uint64_t atAnEnd = row[w] ^ rowRight;
    one[w] = (overTwo & above[w]) | (atAnEnd & above[w] & aboveRight);
    other[w] = overTwo & aboveRight;
  }
}

// The bits from column `from` to `to` (both included) set in `bits`.
[[gnu::always_inline]] inline int bitsBetween(const std::uint64_t* bits, int from, int to)
{
  int count = 0;
  for (int w = from / 64; w <= to / 64; ++w)
  {
    std::uint64_t mask = ~std::uint64_t{0};
    if (w == from / 64)
      mask &= ~std::uint64_t{0} << (from % 64);
    if (w == to / 64)
      mask &= ~std::uint64_t{0} >> (63 - to % 64);
    count += __builtin_popcountll(bits[static_cast<std::size_t>(w)] & mask);
  }
  return count;
}

// The runs of a row of bits, in column order, each its own label to be:
// the columns where runs start and where they end, found a word at a time,
// paired in order.
[[gnu::always_inline]] inline void rowRuns(const std::uint64_t* row, std::size_t words,
                                           std::vector<KeptLabels::Run>& runs)
{
  runs.clear();
  std::size_t ended = 0;
  for (std::size_t w = 0; w < words; ++w)
  {
    const std::uint64_t bits = row[w];
    const std::uint64_t left = (bits << 1) | (w > 0 ? row[w - 1] >> 63 : 0);
    const std::uint64_t right = (bits >> 1) | (w + 1 < words ? row[w + 1] << 63 : 0);
    const int base = static_cast<int>(w * 64);
    for (std::uint64_t starts = bits & ~left; starts != 0; starts &= starts - 1)
      runs.push_back(KeptLabels::Run{base + __builtin_ctzll(starts), 0, -1});
    for (std::uint64_t ends = bits & ~right; ends != 0; ends &= ends - 1)
      runs[ended++].end = base + __builtin_ctzll(ends);
  }
}

int rootOf(std::vector<int>& parent, int label)
{
  while (parent[static_cast<std::size_t>(label)] != label)
  {
    parent[static_cast<std::size_t>(label)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(label)])];
    label = parent[static_cast<std::size_t>(label)];
  }
  return label;
}

// Joins the sets of labels a and b (roots of `parent`): the earlier first
// pixel stands for the joined set, so a root's place is its set's first
// pixel. The root that stays.
int joinSets(std::vector<int>& parent, std::vector<int>& place, std::vector<std::int64_t>& halves, int a, int b)
{
  if (a == b)
    return a;
  const auto [stays, goes] = place[static_cast<std::size_t>(a)] < place[static_cast<std::size_t>(b)]
                                 ? std::pair(a, b)
                                 : std::pair(b, a);
  parent[static_cast<std::size_t>(goes)] = stays;
  halves[static_cast<std::size_t>(stays)] += halves[static_cast<std::size_t>(goes)];
  return stays;
}

// Labels the runs of `kept` in rows `rows` into sets, 8-connected, each set
// summing the halves of the squares of its runs with the row above
// (square_halves.h: a run takes the squares from the column left of it to
// its last) and keeping its first pixel. Rows that keep nothing cost a look.
TANDRIK_WITH_POPCOUNT_WHERE_PRESENT
void labelKept(const PlaneBits& kept, cv::Range rows, KeptLabels& band)
{
  const std::size_t words = kept.words;
  band.parent.clear();
  band.place.clear();
  band.halves.clear();
  band.above.clear();
  band.firstRow.clear();
  band.one.resize(words);
  band.other.resize(words);
  for (int y = rows.start; y < rows.end; ++y)
  {
    const std::uint64_t* row = kept.row(y);
    if (std::all_of(row, row + words, [](std::uint64_t w) { return w == 0; }))
    {
      band.above.clear();
      continue;
    }
    squareHalves(row, kept.row(y - 1), words, band.one.data(), band.other.data());
    rowRuns(row, words, band.here);
    std::size_t first = 0;  // the first run above that may touch
    for (KeptLabels::Run& run : band.here)
    {
      // A run takes the squares from the column left of it to its last; the
      // squares in the gaps between runs count nothing.
      const int from = run.start - 1;
      const std::int64_t halves =
          bitsBetween(band.one.data(), from, run.end) + bitsBetween(band.other.data(), from, run.end);
      while (first < band.above.size() && band.above[first].end < run.start - 1)
        ++first;
      int label = -1;
      for (std::size_t k = first; k < band.above.size() && band.above[k].start <= run.end + 1; ++k)
      {
        const int other = rootOf(band.parent, band.above[k].label);
        label = label < 0 ? other : joinSets(band.parent, band.place, band.halves, label, other);
      }
      if (label < 0)
      {
        label = static_cast<int>(band.parent.size());
        band.parent.push_back(label);
        band.place.push_back(y * kept.cols + run.start);
        band.halves.push_back(0);
      }
      band.halves[static_cast<std::size_t>(label)] += halves;
      run.label = label;
    }
    if (y == rows.start)
      band.firstRow = band.here;
    std::swap(band.above, band.here);
  }
}

// The rank of every set of the labelled bands whose blob has an area: the
// bands' labels numbered one after another, each band's joined to their
// sets' roots, and the sets that touch across the bands' borders joined.
void rankLabelled(PruningLists& lists, std::vector<Rank>& ranks)
{
  std::vector<int>& parent = lists.parent;
  std::vector<int>& place = lists.place;
  std::vector<std::int64_t>& halves = lists.halves;
  parent.clear();
  place.clear();
  halves.clear();
  std::vector<int> offsets;
  for (KeptLabels& band : lists.labels)
  {
    const int offset = static_cast<int>(parent.size());
    offsets.push_back(offset);
    for (std::size_t l = 0; l < band.parent.size(); ++l)
    {
      const int root = rootOf(band.parent, static_cast<int>(l));
      parent.push_back(offset + root);
      place.push_back(band.place[l]);
      // A label joined to another keeps what it had summed till then.
      halves.push_back(root == static_cast<int>(l) ? band.halves[l] : 0);
    }
  }
  for (std::size_t b = 1; b < lists.labels.size(); ++b)
  {
    const std::vector<KeptLabels::Run>& above = lists.labels[b - 1].above;
    std::size_t first = 0;
    for (const KeptLabels::Run& run : lists.labels[b].firstRow)
    {
      while (first < above.size() && above[first].end < run.start - 1)
        ++first;
      for (std::size_t k = first; k < above.size() && above[k].start <= run.end + 1; ++k)
        joinSets(parent, place, halves, rootOf(parent, offsets[b] + run.label),
                 rootOf(parent, offsets[b - 1] + above[k].label));
    }
  }
  for (std::size_t g = 0; g < parent.size(); ++g)
    if (parent[g] == static_cast<int>(g) && halves[g] != 0)
      ranks.push_back(static_cast<Rank>(halves[g]) << RANK_AREA_SHIFT | static_cast<Rank>(place[g]));
}

// The plane's bits, whole and framed: the frame's rows outside, holding
// nothing, and the columns and frame columns of its rows.
void frameBits(const cv::Mat& framed, PruningLists& lists)
{
  const int rows = framed.rows;
  lists.filled.resize(rows, framed.cols);
  lists.outside.resize(rows, framed.cols);
  lists.kept.resize(rows, framed.cols);
  const std::size_t words = lists.filled.words;
  lists.columns = columnBits(framed.cols);
  lists.frameColumns.assign(words, 0);
  lists.frameColumns[0] |= 1u;
  lists.frameColumns[static_cast<std::size_t>(framed.cols - 1) / 64] |= std::uint64_t{1} << ((framed.cols - 1) % 64);
  lists.none.assign(words, 0);
  lists.pending.assign(static_cast<std::size_t>(rows), 0);
  for (const int y : {0, rows - 1})
  {
    std::fill(lists.filled.row(y), lists.filled.row(y) + words, 0);
    std::fill(lists.kept.row(y), lists.kept.row(y) + words, 0);
    std::copy(lists.columns.begin(), lists.columns.end(), lists.outside.row(y));
  }
}

}  // namespace

bool rankBlobsWithArea(const cv::Mat& framed, PruningLists& lists, std::vector<Rank>& ranks, TaskThreads* threads,
                       int bands)
{
  ranks.clear();
  // Blobs are ranked by area and place in one 64-bit number (`Rank`).
  if (static_cast<std::int64_t>(framed.rows) * framed.cols >= std::int64_t{1} << 31)
    return false;
  frameBits(framed, lists);
  makeBands(lists, framed.rows, lists.filled.words, threads != nullptr ? bands : 1);

  inBands(threads, lists.bands, [&](int b) { outsideInBand(framed, lists, lists.bands[static_cast<std::size_t>(b)]); });
  meetBands(lists);
  if (!allSettled(lists.bands) || !spreadOutside(lists, lists.whole, true))
    return false;

  inBands(threads, lists.bands, [&](int b) { keptInBand(lists, lists.bands[static_cast<std::size_t>(b)]); });
  meetBands(lists);
  if (!allSettled(lists.bands) || !spreadKept(lists, lists.whole, false))
    return false;

  inBands(threads, lists.bands,
          [&](int b)
          { labelKept(lists.kept, lists.bands[static_cast<std::size_t>(b)].rows, lists.labels[static_cast<std::size_t>(b)]); });
  rankLabelled(lists, ranks);
  return true;
}

}  // namespace tandrik
