// Listing every outermost blob of a plane, as the library's contour search
// in its outermost-contours mode lists them, with each contour's area,
// centroid and bounding box as its contour functions measure them.
#ifndef TANDRIK_BLOB_LIST_H
#define TANDRIK_BLOB_LIST_H

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace tandrik {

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

// The outermost contours of cv::findContours(plane, RETR_EXTERNAL,
// CHAIN_APPROX_SIMPLE) that `bounds` keeps, largest first; of equal areas,
// in the library's order (contours found later come first). A contour of
// area 0 (a line, a lone pixel) has no centroid and is never listed.
// `framed` holds 0 for background and 1 for foreground inside a one-pixel
// frame of 0, as for the largest blob's search, and the listing leaves the
// same marks on the borders it follows; coordinates are the plane's (one
// less than in `framed`). `blobs` is replaced.
void listBlobs(cv::Mat& framed, const BlobListBounds& bounds, std::vector<ContourBlob>& blobs);

}  // namespace tandrik

#endif  // TANDRIK_BLOB_LIST_H
