// Where a marker's pixel stands on the floor: through a homography from the
// image to the floor, or along a camera's ray to the plane of the markers'
// centres; and the pair's pose, from one marker to the other. Geometry
// alone, in the floor frame's metres (REP 103: x forward, y left, z up).
#ifndef TANDRIK_FLOOR_GEOMETRY_H
#define TANDRIK_FLOOR_GEOMETRY_H

#include <optional>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

namespace tandrik {

// Why a marker has no place on the floor: the words the reports carry.
namespace why_not {
inline constexpr const char* NOT_SEEN = "not seen";
inline constexpr const char* ABOVE_HORIZON = "above the horizon";
inline constexpr const char* NO_CALIBRATION = "no camera calibration";
inline constexpr const char* NO_TRANSFORM = "no transform";
inline constexpr const char* NOT_FINITE = "no finite place";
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
// before it, then the first of its last row); its sign says nothing: which
// side of its horizon is the floor is settled by homographyFacingTheFloor.
// Nothing when `given` is no homography: an entry not finite, or nearly
// singular whatever its scale (its least singular value below 1e-12 of its
// largest).
std::optional<cv::Matx33d> normalisedHomography(const cv::Matx33d& given);

// Whether `a` and `b` are the same map: one a non-zero multiple of the other,
// of either sign, their normalised forms equal to within the rounding of the
// division that normalises them (1e-12 of their largest entry). Two that are
// no homography are the same only when equal.
bool sameHomography(const cv::Matx33d& a, const cv::Matx33d& b);

// `imageToFloor` or its negative, whichever sends the floor to w > 0, the one
// sign placeByHomography reads (H and -H are the same map; the sign of w
// alone tells the floor from the sky beyond its horizon). `seeing` are pixels
// that see the floor: the corners of a frame, or spots where markers were
// measured. When the horizon passes them all by, the floor is the side they
// are on. When it runs between them (a camera tilted up whose lower rows see
// the floor), the floor is the side that the map turns the right way round
// for a camera above it: seen from above, a right-handed floor frame (REP
// 103: x forward, y left) is the image's columns and rows mirrored, so that
// side is where the Jacobian of (x / w, y / w), det(H) / w^3, is negative.
// A mirrored image there (a camera that flips its frames) is taken the
// wrong way round.
cv::Matx33d homographyFacingTheFloor(const cv::Matx33d& imageToFloor, const std::vector<cv::Point2d>& seeing);
// The same for a frame of `frame`'s size: its corner pixels' centres.
cv::Matx33d homographyFacingTheFloor(const cv::Matx33d& imageToFloor, const cv::Size& frame);

// `pixel` (column, row, as the camera gives the frame) through `imageToFloor`
// to (x, y, w), placed at (x / w, y / w, height). A pixel that the
// homography sends to w <= 0 lies beyond the floor's horizon; one whose
// place overflows (w next to 0) has no finite place.
FloorPlace placeByHomography(const cv::Matx33d& imageToFloor, const cv::Point2d& pixel, double height);

// Where the ray from `origin` along `direction` meets the plane z = height;
// a ray parallel to it, or one that meets it behind its origin, is above the
// horizon; a place that is not finite (an origin or height near the
// largest double) is no place.
FloorPlace placeByRay(const cv::Vec3d& origin, const cv::Vec3d& direction, double height);

// The pair's pose on the floor: the midpoint of the two points (finite for
// any two finite points), and theta, the direction from the red marker to
// the green one, counter-clockwise from the x axis, in (-pi, pi].
struct PairPose
{
  double x = 0.0, y = 0.0, theta = 0.0;
};
PairPose pairPose(const cv::Point3d& red, const cv::Point3d& green);

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_GEOMETRY_H
