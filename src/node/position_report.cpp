// The position report and the stamped markers (see position_report.h).
#include "node/position_report.h"

#include <cstdint>

namespace tandrik {

// Image rows grow downward, so y is origin minus pixel while x is pixel minus origin. With origin
// (640, 800), pixel (700, 500) gives (60, 300), and a pixel below row 800 gets a negative y.
cv::Point2d toOutputFrame(const cv::Point& pixel, bool found, const cv::Point& origin)
{
  if (!found)
    return cv::Point2d(NOT_FOUND_SENTINEL, NOT_FOUND_SENTINEL);
  // In 64 bits: a configured origin far out must not overflow.
  return cv::Point2d(static_cast<double>(static_cast<std::int64_t>(pixel.x) - origin.x),
                     static_cast<double>(static_cast<std::int64_t>(origin.y) - pixel.y));
}

std_msgs::Float32MultiArray makePositionReport(float rx, float ry, float rz,
                                               float gx, float gy, float gz)
{
  std_msgs::Float32MultiArray pts;
  pts.data = {rx, ry, rz, gx, gy, gz};
  return pts;
}

void transformPoints(const ros::Publisher& pos_points_pub, cv::Point redPt, cv::Point greenPt,
                     bool redPointFound, bool greenPointFound, const cv::Point& origin)
{
  // Each marker is converted by itself, so one may carry the sentinel beside a real position. With
  // only red found at (700, 500) and origin (640, 800), the report is [60, 300, 0, -5000, -5000,
  // 0]. The sentinel is exact as a float, so receivers can compare for equality.
  const cv::Point2d red = toOutputFrame(redPt, redPointFound, origin);
  const cv::Point2d green = toOutputFrame(greenPt, greenPointFound, origin);
  send_pos(pos_points_pub, static_cast<float>(red.x), static_cast<float>(red.y), 0.0f,
           static_cast<float>(green.x), static_cast<float>(green.y), 0.0f);
}

void send_pos(const ros::Publisher& pos_points_pub, float rx, float ry, float rz, float gx,
              float gy, float gz)
{
  pos_points_pub.publish(makePositionReport(rx, ry, rz, gx, gy, gz));
}

tandrik::Marker makeMarker(const cv::Point& centre, bool found, double area,
                           const cv::Point& origin)
{
  // The same narrowing as transformPoints, so that both reports agree.
  const cv::Point2d position = toOutputFrame(centre, found, origin);
  tandrik::Marker marker;
  marker.found = found;
  marker.x = static_cast<float>(position.x);
  marker.y = static_cast<float>(position.y);
  // The message's constructor has zeroed these fields, and they stay so for a missing marker.
  // Column 0 and row 0 are also a real pixel, so readers must go by `found`.
  if (found)
  {
    marker.column = centre.x;
    marker.row = centre.y;
    marker.area = area;
  }
  return marker;
}
}  // namespace tandrik
