// Marker detection: each marker plane reduced to its selected blob and centre
// (see marker_detection.h).
#include "detection/marker_detection.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blob_search.h"
#include "detection/marker_planes.h"

namespace tandrik {

namespace {

// How far around the green marker the red search is blind, in 3x3 steps.
constexpr int GREEN_MARGIN_ITERATIONS = 2;

bool inMarkerAreaBand(double area, const DetectionSettings& settings)
{
  return area > settings.areaMin && area < settings.areaMax;
}

// The border search needs a one-pixel background frame around the plane, so
// that following a border never leaves the image. Marker planes are built
// inside such a frame.
cv::Rect innerPlane(const cv::Mat& framed)
{
  return cv::Rect(1, 1, framed.cols - 2, framed.rows - 2);
}

// A plane inside its background frame, made in `framed` (kept when it
// has the size already); the inside is left to the caller. Nothing writes
// to the frame of a kept plane but a clear of the whole plane (the planes
// are written inside it, the search marks only foreground), so it is
// cleared only when the plane is made.
void framedPlane(cv::Mat& framed, cv::Size size)
{
  const cv::Size framedSize(size.width + 2, size.height + 2);
  if (framed.size() == framedSize && framed.type() == CV_8UC1)
    return;
  framed.create(framedSize, CV_8UC1);
  framed.setTo(0);
}

// Both marker planes of a frame of `size`, framed in `buffers`: their
// insides, for the caller to fill with 0 and 1.
struct InnerPlanes
{
  cv::Mat green, red;
};

InnerPlanes framedMarkerPlanes(DetectionBuffers& buffers, cv::Size size)
{
  framedPlane(buffers.greenFramed, size);
  framedPlane(buffers.redFramed, size);
  return InnerPlanes{buffers.greenFramed(innerPlane(buffers.greenFramed)),
                     buffers.redFramed(innerPlane(buffers.redFramed))};
}

// What a plane must hold after its search, for whoever reads it next.
enum class PlaneAfterSearch
{
  // The selected blob as 255 on 0, as selectBlob promises.
  SelectedBlobOnly,
  // The same, but only within `GREEN_MARGIN_ITERATIONS` pixels of the blob's
  // box (all that the green cut-out reads); elsewhere what the search left.
  SelectedBlobInItsSurroundings,
  // Anything: nothing reads it before the next frame is thresholded into it.
  Anything,
};

struct SelectedBlob
{
  cv::Rect box;       // in the plane; empty when nothing is selected
  double area = 0.0;  // its contour area; 0 when nothing is selected
  cv::Point2d centroid;  // its contour's centroid, not rounded
};

// The box grown by the green margin, within the plane.
cv::Rect surroundings(const cv::Rect& box, cv::Size plane)
{
  const int margin = GREEN_MARGIN_ITERATIONS;
  return cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) &
         cv::Rect(cv::Point(0, 0), plane);
}

// Filling every outer contour, keeping those in the area band and then the
// first of the largest would take three contour searches; but a contour that
// is drawn filled and searched again comes back with the same points, in the
// same order relative to the others. One search therefore decides it: the
// blob selected is the first contour whose area equals the largest area of
// all, provided that largest area lies in the band.
//
// The search keeps no contour but the largest so far, and stops at the first
// contour whose area is above the band: a dim or noisy frame has tens of
// thousands of specks, or one huge tangled blob.
//
// `framed` holds 0 and 1 inside a one-pixel background frame; on return the
// plane is as `after` says.
SelectedBlob selectBlobInFrame(cv::Mat& framed, cv::Point& centre, bool& found,
                               const DetectionSettings& settings,
                               BlobSearch search = BlobSearch::Adaptive,
                               PlaneAfterSearch after = PlaneAfterSearch::SelectedBlobOnly,
                               DetectionBuffers* buffers = nullptr)
{
  const LargestBlob largest =
      findLargestBlob(framed, settings.areaMax, search,
                      buffers != nullptr ? &buffers->searchScratch : nullptr,
                      buffers != nullptr ? &buffers->threads : nullptr);
  std::vector<std::vector<cv::Point>> selected(1);
  if (largest.found && inMarkerAreaBand(largest.area, settings))
    selected[0] = outerBorder(framed, largest.start);
  const cv::Rect box = selected[0].empty() ? cv::Rect() : cv::boundingRect(selected[0]);

  cv::Mat plane = framed(innerPlane(framed));
  if (after == PlaneAfterSearch::SelectedBlobOnly)
    framed.setTo(0);
  else if (after == PlaneAfterSearch::SelectedBlobInItsSurroundings && !box.empty())
    plane(surroundings(box, plane.size())).setTo(0);
  if (selected[0].empty())
    return SelectedBlob();

  if (after != PlaneAfterSearch::Anything)
    cv::drawContours(plane, selected, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  const cv::Moments moments = cv::moments(selected[0], false);
  centre = blobCentre(moments);
  found = true;
  return SelectedBlob{box, largest.area, blobCentroid(moments)};
}

// Both marker planes in one pass over the HSV frame, as 0 and 1: green where
// the hue lies in the green band, red candidates where the saturation is
// high. Value plays no part in either.
void buildMarkerPlanes(const cv::Mat& imageHSV, cv::Mat& green, cv::Mat& red,
                       const DetectionSettings& settings)
{
  const int cols = imageHSV.cols;
  // One unsigned comparison tests both ends of the hue band.
  const auto hueLow = static_cast<std::uint8_t>(settings.greenHueMin);
  const auto hueSpan = static_cast<std::uint8_t>(settings.greenHueMax - settings.greenHueMin);
  const auto saturationMin = static_cast<std::uint8_t>(settings.redSaturationMin);
  for (int y = 0; y < imageHSV.rows; ++y)
  {
    const std::uint8_t* hsv = imageHSV.ptr<std::uint8_t>(y);
    std::uint8_t* g = green.ptr<std::uint8_t>(y);
    std::uint8_t* r = red.ptr<std::uint8_t>(y);
    int x = 0;
#if CV_SIMD
    const cv::v_uint8 vHueLow = cv::vx_setall_u8(hueLow);
    const cv::v_uint8 vHueSpan = cv::vx_setall_u8(hueSpan);
    const cv::v_uint8 vSaturationMin = cv::vx_setall_u8(saturationMin);
    const cv::v_uint8 vOne = cv::vx_setall_u8(1);
    for (; x <= cols - cv::v_uint8::nlanes; x += cv::v_uint8::nlanes)
    {
      cv::v_uint8 hue, saturation, value;
      cv::v_load_deinterleave(hsv + 3 * x, hue, saturation, value);
      cv::v_store(g + x, (cv::v_sub_wrap(hue, vHueLow) <= vHueSpan) & vOne);
      cv::v_store(r + x, (saturation >= vSaturationMin) & vOne);
    }
#endif
    for (; x < cols; ++x)
    {
      const std::uint8_t hue = hsv[3 * x];
      const std::uint8_t saturation = hsv[3 * x + 1];
      g[x] = (static_cast<std::uint8_t>(hue - hueLow) <= hueSpan) ? 1 : 0;
      r[x] = (saturation >= saturationMin) ? 1 : 0;
    }
  }
}

// Clears every pixel of `redPlane` that lies on the green blob or within two
// pixels of it (a 5x5 square dilation). The green plane holds that one blob
// only, so the work stays inside its bounding box `blobBox` and the margin.
void cutOutGreenMarker(cv::Mat& redPlane, const cv::Mat& greenBlob, const cv::Rect& blobBox)
{
  if (blobBox.empty())
    return;
  const cv::Rect box = surroundings(blobBox, greenBlob.size());

  // A copy, so the dilation sees nothing outside the box: everything there
  // is background, and pixels beyond the image never grow the blob.
  const cv::Mat blobInBox = greenBlob(box).clone();
  cv::Mat grown;
  cv::dilate(blobInBox, grown, cv::Mat(), cv::Point(-1, -1),
             GREEN_MARGIN_ITERATIONS, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  redPlane(box).setTo(0, grown);
}

// From both marker planes, built as 0 and 1 inside their frames, the
// markers: the green blob first, then the red one outside it.
void selectMarkers(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                   bool& greenPointFound, DetectionBuffers& buffers,
                   const DetectionSettings& settings, const MarkerMasks& masks, MarkerAreas* areas)
{
  cv::Mat& greenFramed = buffers.greenFramed;
  cv::Mat& redFramed = buffers.redFramed;
  const cv::Mat greenPlane = greenFramed(innerPlane(greenFramed));
  cv::Mat redPlane = redFramed(innerPlane(redFramed));
  // The searches overwrite the planes: copies only for those who asked.
  if (masks.green != nullptr)
    greenPlane.convertTo(*masks.green, CV_8U, 255);

  const SelectedBlob green = selectBlobInFrame(greenFramed, greenPt, greenPointFound, settings,
                                               BlobSearch::Adaptive,
                                               PlaneAfterSearch::SelectedBlobInItsSurroundings,
                                               &buffers);
  // A vivid green marker is saturated too: keep it out of the red search.
  cutOutGreenMarker(redPlane, greenPlane, green.box);
  if (masks.red != nullptr)
    redPlane.convertTo(*masks.red, CV_8U, 255);
  const SelectedBlob red = selectBlobInFrame(redFramed, redPt, redPointFound, settings,
                                             BlobSearch::Adaptive, PlaneAfterSearch::Anything,
                                             &buffers);
  if (areas != nullptr)
  {
    areas->green = green.area;
    areas->red = red.area;
    areas->greenCentroid = green.centroid;
    areas->redCentroid = red.centroid;
  }
}

}  // namespace

cv::Point2d blobCentroid(const cv::Moments& moments)
{
  return moments.m00 != 0.0 ? cv::Point2d(moments.m10 / moments.m00, moments.m01 / moments.m00) : cv::Point2d();
}

cv::Point blobCentre(const cv::Moments& moments)
{
  return cv::Point(static_cast<int>(std::trunc(moments.m10) / moments.m00),
                   static_cast<int>(std::trunc(moments.m01) / moments.m00));
}

void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found)
{
  selectBlob(plane, centre, found, DetectionSettings());
}

void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found, const DetectionSettings& settings,
                BlobSearch search)
{
  if (plane.empty())
    return;
  cv::Mat framed;
  cv::copyMakeBorder(plane, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::min(framed, 1, framed);
  selectBlobInFrame(framed, centre, found, settings, search);
  framed(innerPlane(framed)).copyTo(plane);
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV)
{
  filterColor(redPt, greenPt, redPointFound, greenPointFound, imageHSV, DetectionSettings());
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV, const DetectionSettings& settings,
                 const MarkerMasks& masks, MarkerAreas* areas)
{
  if (imageHSV.empty())
    return;
  // Kept for the next frame of whoever calls from this thread, as the
  // node keeps its own.
  thread_local DetectionBuffers buffers;
  InnerPlanes planes = framedMarkerPlanes(buffers, imageHSV.size());
  buildMarkerPlanes(imageHSV, planes.green, planes.red, settings);
  selectMarkers(redPt, greenPt, redPointFound, greenPointFound, buffers, settings, masks, areas);
}

void filterColorBgr(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                    bool& greenPointFound, const cv::Mat& bgr, const DetectionSettings& settings,
                    const MarkerMasks& masks, MarkerAreas* areas, DetectionBuffers& buffers)
{
  if (bgr.empty())
    return;
  InnerPlanes planes = framedMarkerPlanes(buffers, bgr.size());
  bgrMarkerPlanes(bgr, planes.green, planes.red, settings, &buffers.threads);
  selectMarkers(redPt, greenPt, redPointFound, greenPointFound, buffers, settings, masks, areas);
}
}  // namespace tandrik
