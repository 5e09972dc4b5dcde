// The blobs of a frame's colour classes, and the markers of the classes
// named like the built-in ones (see colour_blobs.h).
#include "node/colour_blobs.h"

#include <climits>

#include <opencv2/imgproc.hpp>

#include "detection/marker_detection.h"
#include "detection/marker_planes.h"

namespace tandrik {

namespace {

bool sameClass(const HsvClass& a, const HsvClass& b)
{
  return a.name == b.name && a.hueMin == b.hueMin && a.hueMax == b.hueMax &&
         a.saturationMin == b.saturationMin && a.saturationMax == b.saturationMax &&
         a.valueMin == b.valueMin && a.valueMax == b.valueMax;
}

bool sameClasses(const std::vector<HsvClass>& a, const std::vector<HsvClass>& b)
{
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameClass(a[i], b[i]))
      return false;
  return true;
}

// `plane` as 0 and 1 inside a one-pixel frame of 0 in `framed`, as the blob
// searches take it: the frame is cleared only when `framed` is made, since
// nothing writes to it afterwards.
void frameAsBits(const cv::Mat& plane, cv::Mat& framed)
{
  const cv::Size framedSize(plane.cols + 2, plane.rows + 2);
  if (framed.size() != framedSize || framed.type() != CV_8UC1)
  {
    framed.create(framedSize, CV_8UC1);
    framed.setTo(0);
  }
  cv::Mat inside = framed(cv::Rect(1, 1, plane.cols, plane.rows));
  cv::min(plane, 1, inside);
}

// How far around the green marker the red marker's plane is cleared, in
// steps of a 3x3 dilation: as for the built-in pair.
constexpr int GREEN_MARGIN_ITERATIONS = 2;

// Clears `red` on the blob inside `contour` and within two pixels of it:
// the blob filled in its box grown by the margin (cv::drawContours), then
// dilated there (cv::dilate), pixels beyond the image never growing it.
void cutOutBlob(cv::Mat& red, const std::vector<cv::Point>& contour)
{
  if (contour.empty())
    return;
  const int margin = GREEN_MARGIN_ITERATIONS;
  cv::Rect box = cv::boundingRect(contour);
  box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) &
        cv::Rect(cv::Point(0, 0), red.size());
  cv::Mat blob = cv::Mat::zeros(box.size(), CV_8UC1);
  const std::vector<std::vector<cv::Point>> contours{contour};
  cv::drawContours(blob, contours, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX,
                   -box.tl());
  cv::Mat grown;
  cv::dilate(blob, grown, cv::Mat(), cv::Point(-1, -1), margin, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  red(box).setTo(0, grown);
}

}  // namespace

namespace {

// The marker of `framed`, the plane already in its frame as 0 and 1.
SelectedMarker selectFramed(cv::Mat& framed, const DetectionSettings& settings,
                            BlobSearchScratch* scratch, TaskThreads* threads)
{
  SelectedMarker marker;
  const LargestBlob largest =
      findLargestBlob(framed, settings.areaMax, BlobSearch::Adaptive, scratch, threads);
  if (!largest.found || !(largest.area > settings.areaMin && largest.area < settings.areaMax))
    return marker;
  // The moments of the library's own contour, so that the centre is
  // truncated from the same first moments as the built-in markers' are.
  marker.contour = outerBorder(framed, largest.start);
  const cv::Moments moments = cv::moments(marker.contour, false);
  marker.found = true;
  marker.centre = blobCentre(moments);
  marker.area = largest.area;
  marker.centroid = blobCentroid(moments);
  return marker;
}

}  // namespace

SelectedMarker selectMarker(const cv::Mat& plane, const DetectionSettings& settings, cv::Mat& framed,
                            BlobSearchScratch* scratch, TaskThreads* threads)
{
  if (plane.empty())
    return SelectedMarker();
  frameAsBits(plane, framed);
  return selectFramed(framed, settings, scratch, threads);
}

SelectedMarker selectMarkerOutside(const cv::Mat& plane, const DetectionSettings& settings,
                                   const std::vector<cv::Point>& greenContour, cv::Mat& framed,
                                   cv::Mat* mask, BlobSearchScratch* scratch, TaskThreads* threads)
{
  if (plane.empty())
    return SelectedMarker();
  frameAsBits(plane, framed);
  cv::Mat inside = framed(cv::Rect(1, 1, plane.cols, plane.rows));
  cutOutBlob(inside, greenContour);
  if (mask != nullptr)
    inside.convertTo(*mask, CV_8U, 255);
  return selectFramed(framed, settings, scratch, threads);
}

SelectedMarker selectRedOutside(const cv::Mat& bgr, const DetectionSettings& settings,
                                const std::vector<cv::Point>& greenContour, RedMarkerBuffers& buffers,
                                cv::Mat* redMask, BlobSearchScratch* scratch, TaskThreads* threads)
{
  if (bgr.empty())
    return SelectedMarker();
  buffers.green.create(bgr.size(), CV_8UC1);
  buffers.red.create(bgr.size(), CV_8UC1);
  bgrMarkerPlanes(bgr, buffers.green, buffers.red, settings, threads);
  cutOutBlob(buffers.red, greenContour);
  if (redMask != nullptr)
    buffers.red.convertTo(*redMask, CV_8U, 255);
  return selectMarker(buffers.red, settings, buffers.framed, scratch, threads);
}

BlobListBounds blobBounds(const DetectionSettings& settings, std::size_t maxBlobs)
{
  BlobListBounds bounds;
  bounds.areaMin = settings.areaMin;
  bounds.areaMax = settings.areaMax;
  bounds.maxBlobs = maxBlobs;
  return bounds;
}

std::string ColourBlobs::useColours(const std::vector<HsvClass>& colours)
{
  if (sameClasses(colours, colours_))
    return std::string();
  colours_ = colours;
  std::string error;
  classes_ = ColourClasses::checked(colours, error);
  names_.clear();
  blobs_.clear();
  return error;
}

int ColourBlobs::classNamed(const std::string& name) const
{
  for (std::size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i].name == name)
      return static_cast<int>(i);
  return -1;
}

void ColourBlobs::listClassBlobs(const cv::Mat& bgr, const BlobListBounds& bounds, TaskThreads* threads)
{
  names_.resize(classes_.size());
  for (std::size_t i = 0; i < classes_.size(); ++i)
    names_[i] = classes_[i].name;
  if (bgr.empty())
  {
    blobs_.assign(classes_.size(), std::vector<ContourBlob>());
    buffers_.planes.assign(classes_.size(), cv::Mat());
    return;
  }
  tandrik::findClassBlobs(bgr, classes_, bounds, buffers_, blobs_, threads);
}

const cv::Mat& ColourBlobs::classPlane(int index) const
{
  return buffers_.planes.at(static_cast<std::size_t>(index));
}

void ColourBlobs::listBuiltIn(const cv::Mat& greenMask, const cv::Mat& redMask,
                              const BlobListBounds& bounds)
{
  names_ = {GREEN_CLASS, RED_CLASS};
  blobs_.resize(2);
  builtInFramed_.resize(2);
  listMask(greenMask, bounds, 0);
  listMask(redMask, bounds, 1);
}

void ColourBlobs::listMask(const cv::Mat& mask, const BlobListBounds& bounds, std::size_t index)
{
  if (mask.empty())
  {
    blobs_[index].clear();
    return;
  }
  // A copy: the listing marks the borders it follows, and the mask may yet
  // be published.
  frameAsBits(mask, builtInFramed_[index]);
  listBlobs(builtInFramed_[index], bounds, blobs_[index], &builtInScratch_);
}

}  // namespace tandrik
