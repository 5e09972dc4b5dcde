// Where a marker's pixel stands on the floor: through a homography from the
// image to the floor, or along a camera's ray to the plane of the markers'
// centres; and the pair's pose, from one marker to the other. Geometry
// alone, in the floor frame's metres (REP 103: x forward, y left, z up).
#ifndef TANDRIK_FLOOR_GEOMETRY_H
#define TANDRIK_FLOOR_GEOMETRY_H

#include <optional>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

namespace tandrik {

// Why a marker has no place on the floor: the words the reports carry.
namespace why_not {
inline constexpr const char* NOT_SEEN = "not seen";
inline constexpr const char* ABOVE_HORIZON = "above the horizon";
inline constexpr const char* NO_CALIBRATION = "no camera calibration";
inline constexpr const char* NO_TRANSFORM = "no transform";
}  // namespace why_not

struct FloorPlace
{
  bool found = false;
  cv::Point3d point;                     // metres, z the markers' height
  const char* whyNot = why_not::NOT_SEEN;  // when not found
};

// A homography and every non-zero multiple of it are the same map. Each is
// read into one scale, the one OpenCV's findHomography gives, divided by a
// positive number so that its last entry is 1 or -1 (when that is 0, the one
// before it, then the first of its last row); its sign, which says which
// side of the horizon is the floor, is settled by homographyFacing. Nothing
// when `given` is no homography: an entry not finite, or nearly singular
// whatever its scale (its least singular value below 1e-12 of its largest).
std::optional<cv::Matx33d> normalisedHomography(const cv::Matx33d& given);

// `imageToFloor`, or its negative, whichever sends `onTheFloor` (a pixel known
// to see the floor: the frame's centre, or where markers were measured) to
// w > 0: a pixel is placed by the sign of its w, and H and -H are the same
// homography.
cv::Matx33d homographyFacing(const cv::Matx33d& imageToFloor, const cv::Point2d& onTheFloor);

// `pixel` (column, row, as the camera gives the frame) through `imageToFloor`
// to (x, y, w), placed at (x / w, y / w, height). A pixel that the
// homography sends to w <= 0 lies beyond the floor's horizon.
FloorPlace placeByHomography(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel, double height);

// Where the ray from `origin` along `direction` meets the plane z = height;
// a ray parallel to it, or one that meets it behind its origin, is above the
// horizon.
FloorPlace placeByRay(const cv::Vec3d& origin, const cv::Vec3d& direction, double height);

// The pair's pose on the floor: the midpoint of the two points, and theta,
// the direction from the red marker to the green one, counter-clockwise
// from the x axis, in (-pi, pi].
struct PairPose
{
  double x = 0.0, y = 0.0, theta = 0.0;
};
PairPose pairPose(const cv::Point3d& red, const cv::Point3d& green);

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_GEOMETRY_H
