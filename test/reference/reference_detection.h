// Marker detection written call for call as first designed: three contour
// searches per blob selection, one contour drawn at a time. Slow on scenes
// with many blobs, but plainly right; the tests hold the node's detection
// to it, result for result.
#ifndef TANDRIK_REFERENCE_DETECTION_H
#define TANDRIK_REFERENCE_DETECTION_H

#include <opencv2/core.hpp>

namespace tandrik {

namespace reference {

// As ::selectBlob, with the caller's scratch mask.
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found, cv::Mat& tempImage);
void selectBlob(cv::Mat& plane, cv::Point& centre, bool& found);

// As ::filterColor, without the window.
void filterColor(cv::Point& redPt, cv::Point& greenPt, bool& redPointFound,
                 bool& greenPointFound, cv::Mat& imageHSV);

}  // namespace reference

}  // namespace tandrik

#endif  // TANDRIK_REFERENCE_DETECTION_H
