// Marker detection: a camera frame's two marker planes (the green marker's
// hue band, the red marker's saturation outside the green marker), each
// reduced to its selected blob and that blob's centre. Works on the BGR
// frame as it comes, or on its HSV form.
#ifndef TANDRIK_MARKER_DETECTION_H
#define TANDRIK_MARKER_DETECTION_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blob_search.h"
#include "detection/detection_settings.h"
#include "detection/task_threads.h"

namespace tandrik {

// Reduces a marker plane (8-bit, one channel, non-zero is foreground) to at
// most one blob: holes are filled, and the largest blob is kept when its
// contour area lies strictly between 50 and 20000 square pixels (the first
// one in contour order wins a tie). On return the plane holds that blob as
// 255 on 0, or is all 0. `centre` and `found` are written only when a blob is
// selected; `found` is never set to false.
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found);
// The same with the area band of `settings`, by a given way of searching
// (the tests hold each to the same answers).
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found, const DetectionSettings& settings,
                BlobSearch search = BlobSearch::Adaptive);

// The centre of a blob from its moments, as (column, row): the first moment
// is truncated to an integer before the division by the area, and the
// quotient truncated again (m00 100.5 and m10 301.5 give column 2).
cv::Point blobCentre(const cv::Moments& moments);
// The same without rounding: (m10 / m00, m01 / m00), the point that a
// marker's place on the floor is taken from.
cv::Point2d blobCentroid(const cv::Moments& moments);

// Finds the green marker (hue 51..150) and the red marker (saturation above
// 150, outside the green marker and a two-pixel margin around it) in an
// 8-bit HSV frame. Points and flags are written only for markers found, so
// the caller resets them first. `imageHSV` is only read; a frame without
// pixels finds nothing.
void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV);

// Where filterColor copies the marker planes as thresholded, before blob
// selection: the green one, and the red one after the green marker has been
// cut out of it. A null pointer costs nothing.
struct MarkerMasks
{
  cv::Mat* green = nullptr;
  cv::Mat* red = nullptr;
};

// The contour areas and the unrounded centroids of the blobs selected, each
// written only together with its marker's point and flag.
struct MarkerAreas
{
  double red = 0.0;
  double green = 0.0;
  cv::Point2d redCentroid;
  cv::Point2d greenCentroid;
};

// The same with the hue band, saturation threshold and area band of
// `settings`, copies of the marker planes where `masks` asks for them, and
// the selected blobs' areas where `areas` is given.
void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV, const DetectionSettings& settings,
                 const MarkerMasks& masks = MarkerMasks(), MarkerAreas* areas = nullptr);

// What detection keeps from one frame to the next, so that a stream of
// frames of one size allocates nothing: the marker planes in their frames,
// and the lists of the blob search; and the threads that share out the work
// of a frame, which sleep between frames.
struct DetectionBuffers
{
  cv::Mat greenFramed;
  cv::Mat redFramed;
  BlobSearchScratch searchScratch;
  TaskThreads threads;
};

// The same on an 8-bit BGR frame, with the same answers as on its HSV form
// (cv::cvtColor with COLOR_BGR2HSV): the marker planes are thresholded
// straight from its pixels, without the HSV frame, into `buffers`.
void filterColorBgr(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                    bool& greenPointFound, const cv::Mat& bgr, const DetectionSettings& settings,
                    const MarkerMasks& masks, MarkerAreas* areas, DetectionBuffers& buffers);

}  // namespace tandrik

#endif  // TANDRIK_MARKER_DETECTION_H
