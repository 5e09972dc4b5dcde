// Per-frame cost of what the pair's covariance and tracker add to the floor
// output: each marker's Jacobian by central differences through a
// calibrated camera with a wide lens (the camera stand-in's, at 1280x960),
// the neighbours rectified together as the floor output does and one by
// one, the pair's covariance from the two, and one frame of the tracker.
// The ROS messages around them are not counted.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor/camera_geometry.h"
#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"

namespace tandrik {

namespace {

// The stand-in's lens at 1280x960, looking straight ahead from 0.5 m up and
// tilted 30 degrees down: optical z forward and down, x right, y down.
CameraGeometry standinCamera()
{
  CameraCalibration calibration;
  calibration.width = 1280;
  calibration.height = 960;
  calibration.distortionModel = "plumb_bob";
  calibration.D = {-0.25, 0.08, 0.0005, -0.0003, 0.0};
  calibration.K = cv::Matx33d(900.0, 0.0, 641.5, 0.0, 905.0, 478.0, 0.0, 0.0, 1.0);
  std::string problem;
  return *CameraGeometry::judge(calibration, problem);
}

// The optical axes in the floor frame (x forward, y left, z up), the camera
// 0.5 m up and tilted 30 degrees down.
cv::Matx33d opticalToFloor()
{
  const double pitch = M_PI / 6.0;
  return cv::Matx33d(0.0, -std::sin(pitch), std::cos(pitch),
                     -1.0, 0.0, 0.0,
                     0.0, -std::cos(pitch), -std::sin(pitch));
}

FloorPlace placeOnFloor(const cv::Vec3d& opticalRay)
{
  return placeByRay(cv::Vec3d(0.0, 0.0, 0.5), opticalToFloor() * opticalRay, 0.0);
}

PixelToFloor throughCamera(const CameraGeometry& camera)
{
  return [camera](const cv::Point2d& pixel, cv::Point2d& floor) {
    const FloorPlace place = placeOnFloor(camera.rays({pixel})[0]);
    floor = cv::Point2d(place.point.x, place.point.y);
    return place.found;
  };
}

// The same camera's pose on the floor, as the floor output reads it from tf.
CameraPose cameraToFloor()
{
  CameraPose pose;
  pose.opticalToFloor = opticalToFloor();
  pose.origin = cv::Vec3d(0.0, 0.0, 0.5);
  return pose;
}

const std::vector<cv::Point2d> MARKER_PIXELS = {cv::Point2d(500.3, 600.7), cv::Point2d(780.2, 590.1)};

// The places themselves the floor output has already.
std::vector<MarkerOnFloor> markersOnFloor(const CameraGeometry& model)
{
  std::vector<MarkerOnFloor> markers(2);
  for (int i = 0; i < 2; ++i)
    throughCamera(model)(MARKER_PIXELS[i], markers[i].point);
  return markers;
}

// The floor output's way: both markers' eight neighbours rectified in one
// call of undistortPoints.
void BM_PairCovarianceThroughTheLens(benchmark::State& state)
{
  const CameraGeometry model = standinCamera();
  const PixelsToFloor toFloor = cameraPixelsToFloor(model, cameraToFloor(), 0.0);
  std::vector<MarkerOnFloor> markers = markersOnFloor(model);
  std::vector<cv::Matx22d> jacobians;
  if (!numericalJacobians(toFloor, MARKER_PIXELS, jacobians))
    state.SkipWithError("a marker's neighbour has no place on the floor");
  for (auto _ : state)
  {
    numericalJacobians(toFloor, MARKER_PIXELS, jacobians);
    for (int i = 0; i < 2; ++i)
      markers[i].covariance = markerCovariance(jacobians[i], 0.5, 0.0);
    benchmark::DoNotOptimize(measurePair(markers[0], markers[1]));
  }
}
BENCHMARK(BM_PairCovarianceThroughTheLens);

// The same, each neighbour rectified alone (one call of undistortPoints each).
void BM_PairCovarianceThroughTheLensPixelByPixel(benchmark::State& state)
{
  const CameraGeometry model = standinCamera();
  const PixelToFloor toFloor = throughCamera(model);
  std::vector<MarkerOnFloor> markers = markersOnFloor(model);
  for (auto _ : state)
  {
    for (int i = 0; i < 2; ++i)
    {
      cv::Matx22d jacobian;
      numericalJacobian(toFloor, MARKER_PIXELS[i], jacobian);
      markers[i].covariance = markerCovariance(jacobian, 0.5, 0.0);
    }
    benchmark::DoNotOptimize(measurePair(markers[0], markers[1]));
  }
}
BENCHMARK(BM_PairCovarianceThroughTheLensPixelByPixel);

void BM_TrackerFrame(benchmark::State& state)
{
  PairTracker tracker;
  PairMeasurement measurement;
  measurement.covariance = cv::Matx33d::diag(cv::Vec3d(1e-5, 1e-5, 1e-4));
  double stamp = 0.0;
  for (auto _ : state)
  {
    stamp += 1.0 / 30.0;
    measurement.pose.x = 1.3 + 0.01 * std::sin(stamp);
    benchmark::DoNotOptimize(tracker.frame(stamp, measurement));
  }
}
BENCHMARK(BM_TrackerFrame);

}  // namespace

}  // namespace tandrik

BENCHMARK_MAIN();
