// Position report: marker centres in the output frame, published as one
// six-value array on "pos_points", and the same frame's stamped report of
// both markers on "markers".
#ifndef TANDRIK_POSITION_REPORT_H
#define TANDRIK_POSITION_REPORT_H

#include <opencv2/core/types.hpp>
#include <ros/publisher.h>
#include <std_msgs/Float32MultiArray.h>

#include "settings/settings.h"
#include "tandrik/Marker.h"
#include "tandrik/MarkerPair.h"

namespace tandrik {

// Reported in both coordinates of a marker that was not found.
constexpr double NOT_FOUND_SENTINEL = -5000.0;

// A pixel (column, row) in the output frame: origin at `origin` (column 640,
// row 800 unless configured), x to the right, y upward; the sentinel when
// the marker was not found.
cv::Point2d toOutputFrame(const cv::Point& pixel, bool found,
                          const cv::Point& origin = DEFAULT_ORIGIN);

// The report: [rx, ry, rz, gx, gy, gz] with an empty layout.
std_msgs::Float32MultiArray makePositionReport(float rx, float ry, float rz,
                                               float gx, float gy, float gz);

// Publishes one report for the two marker results of a frame through
// `pos_points_pub`.
void transformPoints(const ros::Publisher& pos_points_pub, cv::Point redPt, cv::Point greenPt,
                     bool redPointFound, bool greenPointFound,
                     const cv::Point& origin = DEFAULT_ORIGIN);

// Publishes one report with these six values through `pos_points_pub`.
void send_pos(const ros::Publisher& pos_points_pub, float rx, float ry, float rz, float gx,
              float gy, float gz);

// One marker of the stamped report: x and y exactly as the position report
// carries them; the centre in the image and the blob's contour area, or 0 in
// each when the marker was not found.
tandrik::Marker makeMarker(const cv::Point& centre, bool found, double area,
                           const cv::Point& origin = DEFAULT_ORIGIN);

}  // namespace tandrik

#endif  // TANDRIK_POSITION_REPORT_H
