// The filled search: every blob of a plane with its holes filled, labelled
// and measured from bits alone (see filled_search.h).
#include "detection/blob_search/filled_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "detection/blob_search/border_walk.h"
#include "detection/blob_search/outside.h"

namespace tandrik {

namespace blobsearch {

namespace {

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

}  // namespace

bool searchFilled(const cv::Mat& framed, FilledLists& lists, TaskThreads* threads,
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

  std::vector<FilledBand>& bands = lists.bands;
  labelInBands(framed, bands, threads, [&](int b, cv::Range rows)
               { labelFilledBand(filled, rows, bands[static_cast<size_t>(b)]); });

  largest = largestFilledBlob(bands, framed.cols, lists.acrossBands);
  return true;
}

}  // namespace blobsearch
}  // namespace tandrik
