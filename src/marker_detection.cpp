#include "marker_detection.h"

#include <cmath>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "display.h"

namespace {

// Contour areas (square pixels) a marker blob must lie strictly between.
constexpr double MIN_MARKER_AREA = 50.0;
constexpr double MAX_MARKER_AREA = 20000.0;

// Hue band of the green marker (OpenCV's 8-bit hue is half the angle).
constexpr int GREEN_HUE_LOW = 51;
constexpr int GREEN_HUE_HIGH = 150;
// Saturation above which a pixel is a red marker candidate.
constexpr int RED_SATURATION_LOW = 151;
// How far around the green marker the red search is blind, in 3x3 steps.
constexpr int GREEN_MARGIN_ITERATIONS = 2;

const char COLOR_FILTER_WINDOW[] = "ColorFilter";

bool inMarkerAreaBand(double area)
{
  return area > MIN_MARKER_AREA && area < MAX_MARKER_AREA;
}

// Clears every pixel of `redPlane` that lies on the green blob or within two
// pixels of it (a 5x5 square dilation). The green plane holds one blob at
// most, so the work stays inside that blob's bounding box and margin.
void cutOutGreenMarker(cv::Mat& redPlane, const cv::Mat& greenBlob)
{
  const int margin = GREEN_MARGIN_ITERATIONS;
  cv::Rect box = cv::boundingRect(greenBlob);
  if (box.empty())
    return;
  box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                 box.height + 2 * margin) &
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

// Filling every outer contour, keeping those in the area band and then the
// first of the largest would take three contour searches; but a contour that
// is drawn filled and searched again comes back with the same points, in the
// same order relative to the others. One search therefore decides it: the
// blob selected is the first contour whose area equals the largest area of
// all, provided that largest area lies in the band.
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found)
{
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(plane, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

  double maxArea = 0.0;
  int largest = -1;
  for (size_t idx = 0; idx < contours.size(); ++idx)
  {
    const double area = cv::contourArea(contours[idx], false);
    if (area > maxArea)
    {
      maxArea = area;
      largest = static_cast<int>(idx);
    }
  }

  plane.setTo(0);
  if (largest < 0 || !inMarkerAreaBand(maxArea))
    return;

  cv::drawContours(plane, contours, largest, cv::Scalar(255), cv::FILLED,
                   cv::LINE_8);
  centre = blobCentre(cv::moments(contours[largest], false));
  found = true;
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV)
{
  if (windowsAvailable())
    cv::namedWindow(COLOR_FILTER_WINDOW, cv::WINDOW_AUTOSIZE);
  if (imageHSV.empty())
    return;

  // Saturation and value play no part in the green plane, nor hue and
  // value in the red one.
  cv::Mat greenPlane;
  cv::inRange(imageHSV, cv::Scalar(GREEN_HUE_LOW, 0, 0),
              cv::Scalar(GREEN_HUE_HIGH, 255, 255), greenPlane);
  selectBlob(greenPlane, greenPt, greenPointFound);

  cv::Mat redPlane;
  cv::inRange(imageHSV, cv::Scalar(0, RED_SATURATION_LOW, 0),
              cv::Scalar(255, 255, 255), redPlane);
  // A vivid green marker is saturated too: keep it out of the red search.
  cutOutGreenMarker(redPlane, greenPlane);
  selectBlob(redPlane, redPt, redPointFound);
}
