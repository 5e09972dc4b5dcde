// Position report: marker centres in the output frame, published as one
// six-value array on "pos_points".
#ifndef TANDRIK_POSITION_REPORT_H
#define TANDRIK_POSITION_REPORT_H

#include <opencv2/core/types.hpp>
#include <ros/publisher.h>
#include <std_msgs/Float32MultiArray.h>

#include "settings.h"

// The publisher of "pos_points", advertised by the node at start-up.
extern ros::Publisher pos_points_pub;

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

// Publishes one report for the two marker results of a frame.
void transformPoints(cv::Point redPt, cv::Point greenPt, bool redPointFound,
                     bool greenPointFound, const cv::Point& origin = DEFAULT_ORIGIN);

// Publishes one report with these six values through pos_points_pub.
void send_pos(float rx, float ry, float rz, float gx, float gy, float gz);

#endif  // TANDRIK_POSITION_REPORT_H
