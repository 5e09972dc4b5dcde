// A calibrated camera's geometry without ROS: its calibration as a camera
// driver sends it (the fields of sensor_msgs/CameraInfo), judged once when
// it comes (a lens model and coefficients OpenCV can undo, a usable K, a
// region of interest inside the sensor), then read for the frames the camera
// streams, binned and cropped as image_geometry's pinhole model reads them:
// each pixel's ray in the camera's optical frame (z forward, x right, y
// down), and where the rays meet the markers' plane on the floor.
#ifndef TANDRIK_CAMERA_GEOMETRY_H
#define TANDRIK_CAMERA_GEOMETRY_H

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"

namespace tandrik {

namespace why_not {
// Followed by ": " and what it is that cannot be used.
inline constexpr const char* UNUSABLE_CALIBRATION = "camera calibration unusable";
}  // namespace why_not

// A calibration as sensor_msgs/CameraInfo carries it. K describes the full
// sensor of width x height; frames may come binned (each binned pixel
// binningX x binningY of the sensor's; 0 and 1 mean none) and cropped to a
// region of interest of the sensor (in the sensor's pixels; all zero means
// the whole sensor).
struct CameraCalibration
{
  unsigned width = 0, height = 0;
  std::string distortionModel;
  std::vector<double> D;
  cv::Matx33d K = cv::Matx33d::zeros();
  unsigned binningX = 0, binningY = 0;
  unsigned roiX = 0, roiY = 0, roiWidth = 0, roiHeight = 0;
};

// How a calibrated camera's lens is undone.
enum class LensModel
{
  NONE,    // no distortion: K alone, or every coefficient zero
  OPENCV,  // plumb_bob and rational_polynomial: cv::undistortPoints
  FISHEYE  // equidistant: cv::fisheye::undistortPoints
};

class CameraGeometry
{
public:
  // The camera `calibration` describes, or nothing, with `problem` saying in
  // a few words why it cannot be used (a lens model OpenCV has not, a count
  // of coefficients that model does not take, no focal length, a region of
  // interest beyond the sensor).
  static std::optional<CameraGeometry> judge(const CameraCalibration& calibration, std::string& problem);

  // The size of the frames the camera streams: its region of interest,
  // binned (image_geometry's reducedResolution).
  cv::Size frameSize() const { return frameSize_; }
  // That size before binning and cropping (fullResolution).
  cv::Size sensorSize() const { return sensorSize_; }
  LensModel lens() const { return lens_; }

  // The rays, in the optical frame and with z = 1, through `pixels` of a
  // streamed frame (column, row): the lens undone for all of them in one
  // call of OpenCV's undistortPoints, with K read for the binned and cropped
  // frame, since most of a call's cost is its set-up.
  std::vector<cv::Vec3d> rays(const std::vector<cv::Point2d>& pixels) const;

private:
  LensModel lens_ = LensModel::NONE;
  cv::Matx33d frameK_;  // K for the streamed frames: the region's offset taken off, then binned
  cv::Mat D_;
  cv::Size frameSize_, sensorSize_;
};

// Where the camera's optical frame stands on the floor: its origin, and its
// axes as the columns of a rotation.
struct CameraPose
{
  cv::Matx33d opticalToFloor = cv::Matx33d::eye();
  cv::Vec3d origin;
};

// Where the rays through `pixels` meet the markers' plane at `height`
// (placeByRay), the lens undone for all of them together.
std::vector<FloorPlace> placeThroughCamera(const CameraGeometry& camera, const CameraPose& pose,
                                           const std::vector<cv::Point2d>& pixels, double height);

// placeThroughCamera as the map the covariance's Jacobians are taken of.
PixelsToFloor cameraPixelsToFloor(const CameraGeometry& camera, const CameraPose& pose, double height);

}  // namespace tandrik

#endif  // TANDRIK_CAMERA_GEOMETRY_H
