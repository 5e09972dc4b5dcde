// Finding the largest outermost blob of a marker plane, as the library's
// contour search in its outermost-contours mode would list and measure it,
// without listing the contours that cannot win. This is the one header that
// callers include; each way of searching and each piece they share is a unit
// of its own in blob_search/.
#ifndef TANDRIK_BLOB_SEARCH_H
#define TANDRIK_BLOB_SEARCH_H

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

class TaskThreads;

// How the search goes about it; every way gives the same answer.
enum class BlobSearch
{
  // A border scan, turning to labelling when the plane holds many blobs.
  Adaptive,
  // A raster scan that follows every outermost border as it meets it.
  BorderScan,
  // Labels every blob with its bounding box, then follows the borders of
  // only the blobs whose box can hold the largest area.
  Labelled,
  // Fills every blob's holes and labels the filled blobs, measuring each
  // from its rows: follows no border. Labels as above where the holes cannot
  // be told from the outside in a few rounds.
  Filled,
};

struct LargestBlob
{
  bool found = false;  // some outermost contour has an area above 0
  double area = 0.0;   // its contour area
  cv::Point start;     // its first pixel in raster order, in `framed`
};

// What the labelling search keeps from one plane to the next: its lists of
// runs and blobs, megabytes on a noisy plane, so that a stream of frames
// does not allocate them and fault them in again for each. For one search at
// a time.
class BlobSearchScratch
{
public:
  BlobSearchScratch();
  ~BlobSearchScratch();
  BlobSearchScratch(const BlobSearchScratch&) = delete;
  BlobSearchScratch& operator=(const BlobSearchScratch&) = delete;

  struct Lists;
  Lists& lists() { return *lists_; }

private:
  std::unique_ptr<Lists> lists_;
};

// The first of the outermost contours of largest area, in the library's
// order (contours found later come first), or, where one reaches
// `stopArea`, one that does (a search may end there). `framed` holds 0 for background and 1 for
// foreground inside a one-pixel frame of 0; the search leaves marks on the
// borders it follows, and what is not 0 stays foreground. Without `scratch`
// the search makes its own. A noisy plane's search is shared out among
// `threads`, or without them the library's.
LargestBlob findLargestBlob(cv::Mat& framed, double stopArea,
                            BlobSearch search = BlobSearch::Adaptive,
                            BlobSearchScratch* scratch = nullptr, TaskThreads* threads = nullptr);

// The outer border of the blob whose first pixel is `start` (in `framed`),
// as the library's simple chain approximation lists it, in plane
// coordinates (one less than in `framed`).
std::vector<cv::Point> outerBorder(cv::Mat& framed, cv::Point start);

}  // namespace tandrik

#endif  // TANDRIK_BLOB_SEARCH_H
