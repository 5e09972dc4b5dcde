/*
 * Turns the two markers' pixel centres into one six-value message: transformPoints converts each
 * pixel with toOutputFrame, narrows the results to float with both z values at zero, and send_pos
 * packs and publishes them.
 */
#include "position_report.h"

namespace {

// Where the output frame's origin lies in the camera image.
constexpr int ORIGIN_COLUMN = 640;
constexpr int ORIGIN_ROW = 800;

}  // namespace

cv::Point2d toOutputFrame(const cv::Point& pixel, bool found)
{
  if (!found)
    return cv::Point2d(NOT_FOUND_SENTINEL, NOT_FOUND_SENTINEL);
  // Image rows grow downward, so the row is subtracted from the origin's: pixel (700, 500) becomes
  // (60, 300).
  return cv::Point2d(pixel.x - ORIGIN_COLUMN, ORIGIN_ROW - pixel.y);
}

std_msgs::Float32MultiArray makePositionReport(float rx, float ry, float rz,
                                               float gx, float gy, float gz)
{
  std_msgs::Float32MultiArray pts;
  pts.data = {rx, ry, rz, gx, gy, gz};
  return pts;
}

void transformPoints(cv::Point redPt, cv::Point greenPt, bool redPointFound,
                     bool greenPointFound)
{
  const cv::Point2d red = toOutputFrame(redPt, redPointFound);
  const cv::Point2d green = toOutputFrame(greenPt, greenPointFound);
  send_pos(static_cast<float>(red.x), static_cast<float>(red.y), 0.0f,
           static_cast<float>(green.x), static_cast<float>(green.y), 0.0f);
}

void send_pos(float rx, float ry, float rz, float gx, float gy, float gz)
{
  pos_points_pub.publish(makePositionReport(rx, ry, rz, gx, gy, gz));
}
