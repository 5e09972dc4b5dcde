// Per-frame cost of what the pair's covariance and tracker add to the floor
// output: each marker's Jacobian by central differences through a
// calibrated camera with a wide lens (the camera stand-in's, at 1280x960),
// the pair's covariance from the two, and one frame of the tracker. The
// ROS messages around them are not counted.
#include <cmath>
#include <optional>

#include <benchmark/benchmark.h>
#include <image_geometry/pinhole_camera_model.h>
#include <sensor_msgs/CameraInfo.h>

#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"
#include "node/floor_output.h"

namespace tandrik {

namespace {

// The stand-in's lens at 1280x960, looking straight ahead from 0.5 m up and
// tilted 30 degrees down: optical z forward and down, x right, y down.
image_geometry::PinholeCameraModel standinCamera()
{
  sensor_msgs::CameraInfo info;
  info.width = 1280;
  info.height = 960;
  info.distortion_model = "plumb_bob";
  info.D = {-0.25, 0.08, 0.0005, -0.0003, 0.0};
  info.K = {900.0, 0.0, 641.5, 0.0, 905.0, 478.0, 0.0, 0.0, 1.0};
  info.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  info.P = {900.0, 0.0, 641.5, 0.0, 0.0, 905.0, 478.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  image_geometry::PinholeCameraModel model;
  model.fromCameraInfo(info);
  return model;
}

PixelToFloor throughCamera(const image_geometry::PinholeCameraModel& model)
{
  const double pitch = M_PI / 6.0;
  // The optical axes in the floor frame (x forward, y left, z up).
  const cv::Matx33d opticalToFloor(0.0, -std::sin(pitch), std::cos(pitch),
                                   -1.0, 0.0, 0.0,
                                   0.0, -std::cos(pitch), -std::sin(pitch));
  return [model, opticalToFloor](const cv::Point2d& pixel, cv::Point2d& floor) {
    const FloorPlace place = placeByRay(cv::Vec3d(0.0, 0.0, 0.5), opticalToFloor * opticalRay(model, pixel), 0.0);
    floor = cv::Point2d(place.point.x, place.point.y);
    return place.found;
  };
}

void BM_PairCovarianceThroughTheLens(benchmark::State& state)
{
  const PixelToFloor toFloor = throughCamera(standinCamera());
  const cv::Point2d pixels[2] = {cv::Point2d(500.3, 600.7), cv::Point2d(780.2, 590.1)};
  // The places themselves the floor output has already.
  MarkerOnFloor markers[2];
  for (int i = 0; i < 2; ++i)
    toFloor(pixels[i], markers[i].point);
  for (auto _ : state)
  {
    for (int i = 0; i < 2; ++i)
    {
      cv::Matx22d jacobian;
      numericalJacobian(toFloor, pixels[i], jacobian);
      markers[i].covariance = markerCovariance(jacobian, 0.5, 0.0);
    }
    benchmark::DoNotOptimize(measurePair(markers[0], markers[1]));
  }
}
BENCHMARK(BM_PairCovarianceThroughTheLens);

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
