// Listing every outermost blob of a plane, as the library's contour search
// in its outermost-contours mode lists them, with each contour's area,
// centroid and bounding box as its contour functions measure them.
#ifndef TANDRIK_BLOB_LIST_H
#define TANDRIK_BLOB_LIST_H

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

class TaskThreads;

struct ContourBlob
{
  double area;          // cv::contourArea of the outer contour
  cv::Point2d centroid; // m10 / m00 and m01 / m00 of cv::moments of the contour
  cv::Rect box;         // cv::boundingRect of the contour
};

// Which blobs a list keeps: those whose contour area lies strictly between
// areaMin and areaMax, at most maxBlobs of them, the largest.
struct BlobListBounds
{
  double areaMin = 50.0;
  double areaMax = 20000.0;
  std::size_t maxBlobs = 32;
};

// What the listing keeps from one plane to the next for noisy planes: bits
// and a plane of its own, megabytes, so that a stream of frames does not
// allocate them again. For one listing at a time.
class BlobListScratch
{
public:
  BlobListScratch();
  ~BlobListScratch();
  BlobListScratch(const BlobListScratch&) = delete;
  BlobListScratch& operator=(const BlobListScratch&) = delete;

  struct Lists;
  Lists& lists() { return *lists_; }

  // How much the last listing took, in no unit but comparable from plane
  // to plane: so that the costliest of several are started first.
  std::size_t lastWork() const { return lastWork_; }
  void setLastWork(std::size_t work) { lastWork_ = work; }

private:
  std::unique_ptr<Lists> lists_;
  std::size_t lastWork_ = 0;
};

// The outermost contours of cv::findContours(plane, RETR_EXTERNAL,
// CHAIN_APPROX_SIMPLE) that `bounds` keeps, largest first; of equal areas,
// in the library's order (contours found later come first). A contour of
// area 0 (a line, a lone pixel) has no centroid and is never listed.
// `framed` holds 0 for background and 1 for foreground inside a one-pixel
// frame of 0, as for the largest blob's search; the listing leaves marks on
// the borders it follows there, and what is not 0 stays so. Coordinates are
// the plane's (one less than in `framed`). `blobs` is replaced. Without
// `scratch` the listing makes its own where it needs one. A noisy plane's
// bits are worked on in bands of rows on `threads`, which may be those of a
// run this listing is a task of, with `alongside` other listings: as many
// bands as the library's threads (cv::getNumThreads) less those others, so
// that on few processors the planes alone share them out. Without
// `threads`, on the caller alone.
void listBlobs(cv::Mat& framed, const BlobListBounds& bounds, std::vector<ContourBlob>& blobs,
               BlobListScratch* scratch = nullptr, TaskThreads* threads = nullptr, int alongside = 0);

}  // namespace tandrik

#endif  // TANDRIK_BLOB_LIST_H
