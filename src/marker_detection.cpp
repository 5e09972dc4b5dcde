#include "marker_detection.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "display.h"

namespace {

// How far around the green marker the red search is blind, in 3x3 steps.
constexpr int GREEN_MARGIN_ITERATIONS = 2;

const char COLOR_FILTER_WINDOW[] = "ColorFilter";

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

// A plane inside its background frame; the inside is left to the caller.
cv::Mat framedPlane(cv::Size size)
{
  cv::Mat framed(size.height + 2, size.width + 2, CV_8UC1);
  framed.row(0).setTo(0);
  framed.row(framed.rows - 1).setTo(0);
  framed.col(0).setTo(0);
  framed.col(framed.cols - 1).setTo(0);
  return framed;
}

// The outer-border search below works on planes of 0 (background) and 1
// (foreground), and leaves marks on the border pixels it has followed.
using Pixel = std::int8_t;
constexpr Pixel BORDER_MARK = 2;
// A border pixel whose right neighbour is background outside the blob.
constexpr Pixel RIGHT_BORDER_MARK = static_cast<Pixel>(BORDER_MARK | -128);

// Chain codes: 0 is right, counting counter-clockwise on screen (y down).
constexpr int CODE_DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int CODE_DY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Follows the outer border that starts at `start` (pixel `pt` of the plane)
// and returns twice its signed area. This is Suzuki and Abe's border
// following as the library's contour search does it, step for step and with
// the same marks, so that the search that goes on afterwards sees the plane
// as the library's would. Where `points` is given, it receives the border as
// the library's simple chain approximation lists it: the points where the
// direction changes.
std::int64_t followOuterBorder(Pixel* start, std::ptrdiff_t step, cv::Point pt,
                               std::vector<cv::Point>* points)
{
  std::ptrdiff_t deltas[16];
  for (int s = 0; s < 8; ++s)
    deltas[s] = deltas[s + 8] = CODE_DX[s] + CODE_DY[s] * step;

  Pixel* const i0 = start;
  int s = 4;
  int s_end = s;
  Pixel* i1;
  do
  {
    s = (s - 1) & 7;
    i1 = i0 + deltas[s];
  } while (*i1 == 0 && s != s_end);

  if (s == s_end)  // a lone pixel
  {
    *i0 = RIGHT_BORDER_MARK;
    if (points != nullptr)
      points->push_back(pt);
    return 0;
  }

  std::int64_t doubleArea = 0;
  Pixel* i3 = i0;
  int prev_s = s ^ 4;
  for (;;)
  {
    s_end = s;
    Pixel* i4 = i3;
    while (s < 15)
    {
      i4 = i3 + deltas[++s];
      if (*i4 != 0)
        break;
    }
    s &= 7;

    if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(s_end))
      *i3 = RIGHT_BORDER_MARK;
    else if (*i3 == 1)
      *i3 = BORDER_MARK;

    if (s != prev_s)
    {
      if (points != nullptr)
        points->push_back(pt);
      prev_s = s;
    }
    doubleArea += static_cast<std::int64_t>(pt.x) * CODE_DY[s] -
                  static_cast<std::int64_t>(CODE_DX[s]) * pt.y;
    pt.x += CODE_DX[s];
    pt.y += CODE_DY[s];

    if (i4 == i0 && i3 == i1)
      break;
    i3 = i4;
    s = (s + 4) & 7;
  }
  return doubleArea;
}

// The largest outermost blob of a framed 0/1 plane, as the library's
// contour search in its outermost-contours mode would list and measure its
// contours: the same raster scan, the same test for a border that starts a
// new outermost contour (a blob in a hole of another is passed over). Only
// no list is kept: each border's area is summed while it is followed.
struct Largest
{
  double area = 0.0;
  Pixel* start = nullptr;
  cv::Point startPoint;
};

Largest findLargestOuterBlob(cv::Mat& framed, double stopArea)
{
  Largest largest;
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
      int p = 0;
      while (x < width && (p = row[x]) == prev)
        ++x;
      if (x >= width)
        break;

      bool startsOuterContour = prev == 0 && p == 1;
      if (!startsOuterContour && p == 0 && prev >= 1 && (prev & -2) != 0)
        lnbd = x - 1;  // leaving a marked pixel into a hole
      // Holes are not followed, nor the outer borders of blobs that lie
      // inside another's outer border.
      if (startsOuterContour && row[lnbd] > 0)
        startsOuterContour = false;

      if (startsOuterContour)
      {
        const cv::Point pt(x - 1, y - 1);
        const std::int64_t doubleArea = followOuterBorder(row + x, step, pt, nullptr);
        const double area = static_cast<double>(doubleArea < 0 ? -doubleArea : doubleArea) * 0.5;
        // The library lists the contours last found first, and the first
        // of the largest wins: here, the last.
        if (area > 0.0 && area >= largest.area)
          largest = Largest{area, row + x, pt};
        // Nothing can be selected any more.
        if (largest.area >= stopArea)
          return largest;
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
  return largest;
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
// `framed` holds 0 and 1 inside a one-pixel background frame; on return it
// holds the selected blob as 255 on 0, or is all 0. Returns the selected
// blob's bounding box in the plane, empty when nothing is selected.
cv::Rect selectBlobInFrame(cv::Mat& framed, cv::Point& centre, bool& found,
                           const DetectionSettings& settings)
{
  const Largest largest = findLargestOuterBlob(framed, settings.areaMax);
  std::vector<std::vector<cv::Point>> selected(1);
  if (largest.start != nullptr && inMarkerAreaBand(largest.area, settings))
    followOuterBorder(largest.start, static_cast<std::ptrdiff_t>(framed.step),
                      largest.startPoint, &selected[0]);

  framed.setTo(0);
  if (selected[0].empty())
    return cv::Rect();

  cv::Mat plane = framed(innerPlane(framed));
  cv::drawContours(plane, selected, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  centre = blobCentre(cv::moments(selected[0], false));
  found = true;
  return cv::boundingRect(selected[0]);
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
  const int margin = GREEN_MARGIN_ITERATIONS;
  const cv::Rect box = cv::Rect(blobBox.x - margin, blobBox.y - margin,
                                blobBox.width + 2 * margin, blobBox.height + 2 * margin) &
                       cv::Rect(0, 0, greenBlob.cols, greenBlob.rows);

  // A copy, so the dilation sees nothing outside the box: everything there
  // is background, and pixels beyond the image never grow the blob.
  const cv::Mat blobInBox = greenBlob(box).clone();
  cv::Mat grown;
  cv::dilate(blobInBox, grown, cv::Mat(), cv::Point(-1, -1),
             GREEN_MARGIN_ITERATIONS, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  redPlane(box).setTo(0, grown);
}

}  // namespace

cv::Point blobCentre(const cv::Moments& moments)
{
  return cv::Point(static_cast<int>(std::trunc(moments.m10) / moments.m00),
                   static_cast<int>(std::trunc(moments.m01) / moments.m00));
}

void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found)
{
  selectBlob(plane, centre, found, DetectionSettings());
}

void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found, const DetectionSettings& settings)
{
  if (plane.empty())
    return;
  cv::Mat framed;
  cv::copyMakeBorder(plane, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::min(framed, 1, framed);
  selectBlobInFrame(framed, centre, found, settings);
  framed(innerPlane(framed)).copyTo(plane);
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV)
{
  filterColor(redPt, greenPt, redPointFound, greenPointFound, imageHSV, DetectionSettings());
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV, const DetectionSettings& settings,
                 const MarkerMasks& masks)
{
  if (windowsAvailable())
    cv::namedWindow(COLOR_FILTER_WINDOW, cv::WINDOW_AUTOSIZE);
  if (imageHSV.empty())
    return;

  cv::Mat greenFramed = framedPlane(imageHSV.size());
  cv::Mat redFramed = framedPlane(imageHSV.size());
  cv::Mat greenPlane = greenFramed(innerPlane(greenFramed));
  cv::Mat redPlane = redFramed(innerPlane(redFramed));
  buildMarkerPlanes(imageHSV, greenPlane, redPlane, settings);
  // The searches overwrite the planes: copies only for those who asked.
  if (masks.green != nullptr)
    greenPlane.convertTo(*masks.green, CV_8U, 255);

  const cv::Rect greenBox = selectBlobInFrame(greenFramed, greenPt, greenPointFound, settings);
  // A vivid green marker is saturated too: keep it out of the red search.
  cutOutGreenMarker(redPlane, greenPlane, greenBox);
  if (masks.red != nullptr)
    redPlane.convertTo(*masks.red, CV_8U, 255);
  selectBlobInFrame(redFramed, redPt, redPointFound, settings);
}
