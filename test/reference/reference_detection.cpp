/*
 * Finds a green and a red marker in an HSV image by reducing a channel to a binary mask and
 * keeping one blob of it. Green is selected first from hue. Its grown blob is then cut out of the
 * saturation mask, from which red is selected, so the order of the two selections matters. Each
 * selection rewrites its plane in place, and one scratch mask serves both.
 */
#include "reference_detection.h"

#include <climits>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tandrik {

namespace reference {

namespace {

using Contours = std::vector<std::vector<cv::Point>>;
using Hierarchy = std::vector<cv::Vec4i>;

void searchContours(cv::Mat& plane, Contours& contours, Hierarchy& hierarchy)
{
  // Only outer contours are returned, so drawing one filled also closes the holes inside it.
  cv::findContours(plane, contours, hierarchy, cv::RETR_EXTERNAL,
                   cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
}

void drawFilled(cv::Mat& tempImage, const Contours& contours, int idx,
                const Hierarchy& hierarchy)
{
  cv::drawContours(tempImage, contours, idx, cv::Scalar(255, 0, 0, 0), cv::FILLED,
                   8, hierarchy, INT_MAX, cv::Point(0, 0));
}

// The contour walk: from index 0 along the "next" links of the hierarchy.
template <typename Visit>
void walk(const Contours& contours, const Hierarchy& hierarchy, Visit visit)
{
  // With no contours there is no hierarchy[0] to read; otherwise the chain ends at a next link of
  // -1.
  if (contours.empty())
    return;
  for (int idx = 0; idx >= 0; idx = hierarchy[idx][0])
    if (!visit(idx))
      return;
}

}  // namespace

// Leaves in `plane` just the chosen blob, or nothing. `found` is only ever set to true and
// `centre` is written only with it, so the caller must initialise both.
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found, cv::Mat& tempImage)
{
  Contours contours;
  Hierarchy hierarchy;

  // Fill pass.
  searchContours(plane, contours, hierarchy);
  tempImage = cv::Scalar(0);
  walk(contours, hierarchy, [&](int idx) {
    drawFilled(tempImage, contours, idx, hierarchy);
    return true;
  });
  tempImage.copyTo(plane);

  // Area pass.
  searchContours(plane, contours, hierarchy);
  tempImage = cv::Scalar(0);
  double maxArea = 0;
  walk(contours, hierarchy, [&](int idx) {
    // The maximum counts blobs of every size, also those not redrawn: with areas 30000 and 400,
    // only the 400 survives, nothing equals 30000 below, and no blob is found.
    const double area = cv::contourArea(contours[idx], false);
    if (area > maxArea)
      maxArea = area;
    if (area > 50 && area < 20000)
      drawFilled(tempImage, contours, idx, hierarchy);
    return true;
  });
  tempImage.copyTo(plane);

  // Selection pass.
  searchContours(plane, contours, hierarchy);
  tempImage = cv::Scalar(0);
  walk(contours, hierarchy, [&](int idx) {
    const double area = cv::contourArea(contours[idx], false);
    // The first blob of the largest area wins; returning false then ends the walk.
    if (area != maxArea)
      return true;
    drawFilled(tempImage, contours, idx, hierarchy);
    found = true;
    const cv::Moments areaMoments = cv::moments(contours[idx], false);
    // m10 loses its fraction before the division, and the quotient is truncated again: 1234.7 /
    // 100 gives 12. The area pass leaves no blob of zero area to divide by.
    centre.x = static_cast<int>(static_cast<double>(static_cast<long long>(areaMoments.m10)) /
                                areaMoments.m00);
    centre.y = static_cast<int>(static_cast<double>(static_cast<long long>(areaMoments.m01)) /
                                areaMoments.m00);
    return false;
  });
  tempImage.copyTo(plane);
}

void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found)
{
  cv::Mat tempImage = cv::Mat::zeros(plane.rows, plane.cols, plane.depth());
  selectBlob(plane, centre, found, tempImage);
}

void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV)
{
  if (imageHSV.empty())
    return;

  std::vector<cv::Mat> hsvChannel;
  cv::split(imageHSV, hsvChannel);

  // Together the three steps turn hues 51 to 150 into 255 and all others into 0.
  cv::threshold(hsvChannel[0], hsvChannel[0], 150, 255, cv::THRESH_TOZERO_INV);
  cv::threshold(hsvChannel[0], hsvChannel[0], 50, 255, cv::THRESH_TOZERO);
  cv::threshold(hsvChannel[0], hsvChannel[0], 0, 255, cv::THRESH_BINARY);

  cv::Mat tempImage = cv::Mat::zeros(imageHSV.rows, imageHSV.cols, imageHSV.depth());
  selectBlob(hsvChannel[0], greenPt, greenPointFound, tempImage);

  cv::threshold(hsvChannel[1], hsvChannel[1], 150, 255, cv::THRESH_BINARY);

  // The green blob and two pixels around it, grown only inside the image.
  cv::dilate(hsvChannel[0], hsvChannel[0], cv::Mat(), cv::Point(-1, -1), 2,
             cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  tempImage = cv::Scalar(255);
  cv::subtract(tempImage, hsvChannel[0], tempImage, cv::noArray(), -1);

  cv::Mat tempImage1 = cv::Mat::zeros(imageHSV.rows, imageHSV.cols, imageHSV.depth());
  // Pixels under the zero part of the mask are not copied, so they keep the zeros tempImage1
  // starts with.
  hsvChannel[1].copyTo(tempImage1, tempImage);
  tempImage1.copyTo(hsvChannel[1]);

  selectBlob(hsvChannel[1], redPt, redPointFound, tempImage);
}

}  // namespace reference
}  // namespace tandrik
