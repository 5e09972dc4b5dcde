// The blobs of a frame's colour classes, and the markers of the classes
// named like the built-in ones (see colour_blobs.h).
#include "node/colour_blobs.h"

#include <opencv2/imgproc.hpp>

#include "detection/marker_detection.h"

namespace tandrik {

namespace {

bool sameClass(const ColourClass& a, const ColourClass& b)
{
  return a.name == b.name && a.hueMin == b.hueMin && a.hueMax == b.hueMax &&
         a.saturationMin == b.saturationMin && a.saturationMax == b.saturationMax &&
         a.valueMin == b.valueMin && a.valueMax == b.valueMax;
}

bool sameClasses(const std::vector<ColourClass>& a, const std::vector<ColourClass>& b)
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

}  // namespace

SelectedMarker selectMarker(const cv::Mat& plane, const DetectionSettings& settings, cv::Mat& framed,
                            BlobSearchScratch* scratch, TaskThreads* threads)
{
  SelectedMarker marker;
  if (plane.empty())
    return marker;
  frameAsBits(plane, framed);
  const LargestBlob largest =
      findLargestBlob(framed, settings.areaMax, BlobSearch::Adaptive, scratch, threads);
  if (!largest.found || !(largest.area > settings.areaMin && largest.area < settings.areaMax))
    return marker;
  // The moments of the library's own contour, so that the centre is
  // truncated from the same first moments as the built-in markers' are.
  const cv::Moments moments = cv::moments(outerBorder(framed, largest.start), false);
  marker.found = true;
  marker.centre = blobCentre(moments);
  marker.area = largest.area;
  marker.centroid = blobCentroid(moments);
  return marker;
}

BlobListBounds blobBounds(const DetectionSettings& settings, std::size_t maxBlobs)
{
  BlobListBounds bounds;
  bounds.areaMin = settings.areaMin;
  bounds.areaMax = settings.areaMax;
  bounds.maxBlobs = maxBlobs;
  return bounds;
}

std::string ColourBlobs::useColours(const std::vector<ColourClass>& colours)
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
    blobs_.assign(classes_.size(), std::vector<Blob>());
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
  listBlobs(builtInFramed_[index], bounds, blobs_[index]);
}

}  // namespace tandrik
