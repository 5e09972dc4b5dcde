// A calibrated camera's geometry (see camera_geometry.h).
#include "floor/camera_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace tandrik {

namespace {

// The counts of coefficients cv::undistortPoints takes: (k1, k2, p1, p2),
// then k3, then k4..k6 of the rational model, then the thin prism's s1..s4,
// then the tilted sensor's tau_x, tau_y.
constexpr std::array<std::size_t, 5> OPENCV_COEFFICIENT_COUNTS = {4, 5, 8, 12, 14};
// cv::fisheye's (k1..k4).
constexpr std::size_t FISHEYE_COEFFICIENT_COUNT = 4;

// The lens models of sensor_msgs/distortion_models.h, by their names.
constexpr const char* PLUMB_BOB = "plumb_bob";
constexpr const char* RATIONAL_POLYNOMIAL = "rational_polynomial";
constexpr const char* EQUIDISTANT = "equidistant";

bool allFinite(const double* begin, const double* end)
{
  return std::all_of(begin, end, [](double v) { return std::isfinite(v); });
}

std::string coefficients(std::size_t count)
{
  return std::to_string(count) + (count == 1 ? " coefficient" : " coefficients");
}

// The lens `calibration` names, or why OpenCV cannot undo it.
std::optional<LensModel> lensModel(const CameraCalibration& calibration, std::string& problem)
{
  const std::vector<double>& D = calibration.D;
  if (!allFinite(D.data(), D.data() + D.size()))
  {
    problem = "a distortion coefficient that is not a finite number";
    return std::nullopt;
  }
  // A camera calibrated by hand may give K alone: whatever model it names,
  // no coefficient bends its rays.
  if (std::all_of(D.begin(), D.end(), [](double v) { return v == 0.0; }))
    return LensModel::NONE;
  const std::string& model = calibration.distortionModel;
  if (model == PLUMB_BOB || model == RATIONAL_POLYNOMIAL)
  {
    if (std::find(OPENCV_COEFFICIENT_COUNTS.begin(), OPENCV_COEFFICIENT_COUNTS.end(), D.size()) !=
        OPENCV_COEFFICIENT_COUNTS.end())
      return LensModel::OPENCV;
    problem = "a " + model + " lens with " + coefficients(D.size()) + " (OpenCV takes 4, 5, 8, 12 or 14)";
    return std::nullopt;
  }
  if (model == EQUIDISTANT)
  {
    if (D.size() == FISHEYE_COEFFICIENT_COUNT)
      return LensModel::FISHEYE;
    problem = "an equidistant lens with " + coefficients(D.size()) + " (OpenCV takes 4)";
    return std::nullopt;
  }
  if (model.empty())
    problem = "no distortion model named for its " + coefficients(D.size());
  else
    problem = "the distortion model \"" + model + "\", which OpenCV cannot undo (plumb_bob, " +
              "rational_polynomial or equidistant)";
  return std::nullopt;
}

// The largest focal length, skew or principal point taken, in pixels: a
// thousand times a long lens's on the smallest pixels. A larger one bends
// every ray onto the optical axis (or, as a skew, throws it far aside), and
// would place every marker at one spot or above the horizon.
constexpr double LARGEST_K_ENTRY = 1e9;

// Why K cannot project, or nothing when it can. A pinhole's K is
// upper-triangular with (0, 0, 1) as its bottom row: any other bottom row
// makes it a homography image_geometry and OpenCV would read as a pinhole
// all the same, and place nonsense.
std::string intrinsicsProblem(const cv::Matx33d& K)
{
  if (!allFinite(K.val, K.val + 9))
    return "a K that is not all finite numbers";
  if (std::all_of(K.val, K.val + 9, [](double v) { return v == 0.0; }))
    return "an all-zero K";
  if (K(1, 0) != 0.0 || K(2, 0) != 0.0 || K(2, 1) != 0.0 || K(2, 2) != 1.0)
    return "a K that is not upper-triangular with (0, 0, 1) as its bottom row";
  if (!(K(0, 0) > 0.0 && K(1, 1) > 0.0))
    return "a K without positive focal lengths";
  if (std::any_of(K.val, K.val + 6, [](double v) { return std::abs(v) > LARGEST_K_ENTRY; }))
    return "a K with a focal length, skew or principal point beyond 1e9 pixels";
  return "";
}

bool hasRegionOfInterest(const CameraCalibration& c)
{
  return c.roiX != 0 || c.roiY != 0 || c.roiWidth != 0 || c.roiHeight != 0;
}

// Why the region of interest cannot be the frames' part of the sensor.
std::string regionProblem(const CameraCalibration& c)
{
  if (!hasRegionOfInterest(c))
    return "";
  const bool empty = c.roiWidth == 0 || c.roiHeight == 0;
  // Sums in 64 bits: offsets and sizes are each up to 2^32 - 1.
  const bool beyond = (c.width != 0 && std::uint64_t{c.roiX} + c.roiWidth > c.width) ||
                      (c.height != 0 && std::uint64_t{c.roiY} + c.roiHeight > c.height);
  if (!empty && !beyond)
    return "";
  return "a region of interest of " + std::to_string(c.roiWidth) + "x" + std::to_string(c.roiHeight) + " at (" +
         std::to_string(c.roiX) + ", " + std::to_string(c.roiY) + ")" +
         (empty ? ", which is empty" : " beyond its " + std::to_string(c.width) + "x" + std::to_string(c.height));
}

unsigned binning(unsigned factor)
{
  return factor == 0 ? 1 : factor;
}

// Sizes in the int that cv::Size holds, saturated: only compared with a
// frame's.
int sizeOf(unsigned pixels)
{
  return static_cast<int>(std::min<unsigned>(pixels, static_cast<unsigned>(std::numeric_limits<int>::max())));
}

}  // namespace

std::optional<CameraGeometry> CameraGeometry::judge(const CameraCalibration& calibration, std::string& problem)
{
  problem = intrinsicsProblem(calibration.K);
  if (problem.empty())
    problem = regionProblem(calibration);
  if (!problem.empty())
    return std::nullopt;
  const std::optional<LensModel> lens = lensModel(calibration, problem);
  if (!lens)
    return std::nullopt;

  CameraGeometry camera;
  camera.lens_ = *lens;
  if (*lens != LensModel::NONE)
    camera.D_ = cv::Mat(calibration.D, true).reshape(1, 1);
  const unsigned bx = binning(calibration.binningX), by = binning(calibration.binningY);
  // As image_geometry's model reads a frame cropped and binned: the region's
  // offset off the principal point, then the row of x divided by the
  // horizontal binning, that of y by the vertical one.
  cv::Matx33d K = calibration.K;
  if (hasRegionOfInterest(calibration))
  {
    K(0, 2) -= calibration.roiX;
    K(1, 2) -= calibration.roiY;
  }
  for (int col = 0; col < 3; ++col)
  {
    K(0, col) /= bx;
    K(1, col) /= by;
  }
  camera.frameK_ = K;
  camera.sensorSize_ = cv::Size(sizeOf(calibration.width), sizeOf(calibration.height));
  const unsigned regionWidth = hasRegionOfInterest(calibration) ? calibration.roiWidth : calibration.width;
  const unsigned regionHeight = hasRegionOfInterest(calibration) ? calibration.roiHeight : calibration.height;
  camera.frameSize_ = cv::Size(sizeOf(regionWidth / bx), sizeOf(regionHeight / by));
  problem.clear();
  return camera;
}

std::vector<cv::Vec3d> CameraGeometry::rays(const std::vector<cv::Point2d>& pixels) const
{
  std::vector<cv::Vec3d> rays;
  rays.reserve(pixels.size());
  // undistortPoints refuses an empty set of points.
  if (pixels.empty())
    return rays;
  std::vector<cv::Point2d> normalised;
  switch (lens_)
  {
  case LensModel::NONE:
  {
    // The pinhole alone: K's inverse.
    const cv::Matx33d inverse = frameK_.inv();
    for (const cv::Point2d& pixel : pixels)
    {
      const cv::Vec3d ray = inverse * cv::Vec3d(pixel.x, pixel.y, 1.0);
      rays.emplace_back(ray[0] / ray[2], ray[1] / ray[2], 1.0);
    }
    return rays;
  }
  case LensModel::OPENCV:
    // Without R and P: the undistorted points in the normalised image
    // plane, z = 1 of the optical frame.
    cv::undistortPoints(pixels, normalised, frameK_, D_);
    break;
  case LensModel::FISHEYE:
    cv::fisheye::undistortPoints(pixels, normalised, frameK_, D_);
    break;
  }
  for (const cv::Point2d& point : normalised)
    rays.emplace_back(point.x, point.y, 1.0);
  return rays;
}

std::vector<FloorPlace> placeThroughCamera(const CameraGeometry& camera, const CameraPose& pose,
                                           const std::vector<cv::Point2d>& pixels, double height)
{
  const std::vector<cv::Vec3d> rays = camera.rays(pixels);
  std::vector<FloorPlace> places;
  places.reserve(rays.size());
  for (const cv::Vec3d& ray : rays)
    places.push_back(placeByRay(pose.origin, pose.opticalToFloor * ray, height));
  return places;
}

PixelsToFloor cameraPixelsToFloor(const CameraGeometry& camera, const CameraPose& pose, double height)
{
  return [camera, pose, height](const std::vector<cv::Point2d>& pixels, std::vector<cv::Point2d>& floor,
                                std::vector<bool>& found) {
    const std::vector<FloorPlace> places = placeThroughCamera(camera, pose, pixels, height);
    floor.resize(places.size());
    found.resize(places.size());
    for (size_t i = 0; i < places.size(); ++i)
    {
      floor[i] = cv::Point2d(places[i].point.x, places[i].point.y);
      found[i] = places[i].found;
    }
  };
}

}  // namespace tandrik
