// Per-frame cost of what the pair's covariance and tracker add to the floor
// output: each marker's Jacobian by central differences through a
// calibrated camera with a wide lens (the camera stand-in's, at 1280x960),
// the neighbours rectified together as the floor output does and one by
// one, the pair's covariance from the two, and one frame of the tracker.
// The ROS messages around them are not counted.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor/camera_geometry.h"
#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"
#include "floor/robot_tracks.h"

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

// Twelve robots on one camera: ten of distinct colour sets among six
// colours and two twins, each driving round a circle once in 10 s, seen at
// 30 frames a second through a homography of about 3 mm a pixel, with 0.5 px
// of noise on each centroid and three stray blobs a frame. A recording of
// one lap, looped: the laps join up, so every robot keeps its track.
const std::vector<std::string> ARENA_COLOURS = {"green", "red", "blue", "yellow", "magenta", "cyan"};
constexpr int ARENA_FRAMES = 300;
constexpr double ARENA_SPACING = 0.15;

struct ArenaRobot
{
  RobotConfig config;
  cv::Point2d centre;
  double radius;
  double omega;
};

std::vector<ArenaRobot> twelveRobots()
{
  const double lap = 2.0 * M_PI / (ARENA_FRAMES / 30.0);
  const char* sets[][2] = {{"green", "blue"},   {"red", "blue"},      {"yellow", "magenta"}, {"cyan", "yellow"},
                           {"blue", "magenta"}, {"cyan", "green"},    {"green", "yellow"},   {"red", "cyan"},
                           {"magenta", "red"},  {"blue", "yellow"},   {"green", "red"},      {"red", "green"}};
  std::vector<ArenaRobot> robots;
  for (int i = 0; i < 12; ++i)
  {
    const cv::Point2d centre(-0.9 + 0.6 * (i % 4), -1.2 + 1.2 * (i / 4));
    robots.push_back({{"robot" + std::to_string(i), sets[i][0], sets[i][1], ARENA_SPACING, ""}, centre, 0.2,
                      i % 2 ? lap : -lap});
  }
  return robots;
}

// Image to floor: 3 mm a pixel about the image's centre, a little
// perspective; the floor frame's x up the image and y to its left.
cv::Matx33d arenaImageToFloor()
{
  return cv::Matx33d(0.0, -0.003, 1.44, -0.003, 0.0, 1.92, 0.0, 0.00002, 1.0);
}

// The recording: each frame's blobs of each class, shuffled.
std::vector<ClassBlobs> arenaRecording()
{
  const std::vector<ArenaRobot> robots = twelveRobots();
  const cv::Matx33d floorToImage = arenaImageToFloor().inv();
  const auto project = [&](const cv::Point2d& floor) {
    const cv::Vec3d p = floorToImage * cv::Vec3d(floor.x, floor.y, 1.0);
    return cv::Point2d(p[0] / p[2], p[1] / p[2]);
  };
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::uniform_real_distribution<double> column(0, 1279), row(0, 959);
  std::uniform_int_distribution<std::size_t> anyColour(0, ARENA_COLOURS.size() - 1);
  std::vector<ClassBlobs> frames;
  for (int i = 0; i < ARENA_FRAMES; ++i)
  {
    ClassBlobs blobs(ARENA_COLOURS.size());
    const auto add = [&](const std::string& colour, const cv::Point2d& pixel) {
      const std::size_t c = static_cast<std::size_t>(
          std::find(ARENA_COLOURS.begin(), ARENA_COLOURS.end(), colour) - ARENA_COLOURS.begin());
      blobs[c].push_back(ContourBlob{120.0, pixel + cv::Point2d(noise(random), noise(random)), cv::Rect()});
    };
    for (const ArenaRobot& robot : robots)
    {
      const double around = robot.omega * i / 30.0;
      const double heading = around + (robot.omega > 0 ? M_PI / 2 : -M_PI / 2);
      const cv::Point2d at = robot.centre + robot.radius * cv::Point2d(std::cos(around), std::sin(around));
      const cv::Point2d half = ARENA_SPACING / 2 * cv::Point2d(std::cos(heading), std::sin(heading));
      add(robot.config.front, project(at + half));
      add(robot.config.back, project(at - half));
    }
    for (int k = 0; k < 3; ++k)
      add(ARENA_COLOURS[anyColour(random)], cv::Point2d(column(random), row(random)));
    for (std::vector<ContourBlob>& list : blobs)
      std::shuffle(list.begin(), list.end(), random);
    frames.push_back(blobs);
  }
  return frames;
}

std::vector<std::vector<FloorBlob>> placedRecording()
{
  std::vector<std::vector<FloorBlob>> placed;
  for (const ClassBlobs& blobs : arenaRecording())
    placed.push_back(placeBlobsByHomography(blobs, arenaImageToFloor(), 0.5, 0.0));
  return placed;
}

// As one frame of the pair's tracker is counted: the markers already
// placed on the floor, the twelve robots' pairs chosen together and each
// tracked.
void BM_Robots12AssignAndTrack(benchmark::State& state)
{
  std::vector<RobotConfig> configs;
  for (const ArenaRobot& robot : twelveRobots())
    configs.push_back(robot.config);
  RobotTracks tracks(configs, ARENA_COLOURS);
  const std::vector<std::vector<FloorBlob>> frames = placedRecording();
  double stamp = 0.0;
  std::size_t next = 0, measured = 0, counted = 0;
  for (auto _ : state)
  {
    stamp += 1.0 / 30.0;
    const std::optional<std::vector<RobotFrame>> frame = tracks.frame(stamp, frames[next]);
    next = (next + 1) % frames.size();
    for (const RobotFrame& robot : *frame)
      measured += robot.measured;
    counted += frame->size();
  }
  // A check that the row times robots followed, not robots lost.
  state.counters["measured"] = counted ? static_cast<double>(measured) / static_cast<double>(counted) : 0.0;
}
BENCHMARK(BM_Robots12AssignAndTrack)->Name("robots12/assign_and_track");

// What placing the frame's blobs adds, by the homography's closed-form
// Jacobians: 24 markers and 3 stray blobs.
void BM_Robots12PlaceBlobs(benchmark::State& state)
{
  const std::vector<ClassBlobs> frames = arenaRecording();
  std::size_t next = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(placeBlobsByHomography(frames[next], arenaImageToFloor(), 0.5, 0.0));
    next = (next + 1) % frames.size();
  }
}
BENCHMARK(BM_Robots12PlaceBlobs)->Name("robots12/place_blobs");

// 8 blobs of each of the six classes scattered over 3 m by 3 m.
std::vector<FloorBlob> arenaClutter()
{
  std::mt19937 random(5);
  std::uniform_real_distribution<double> across(-1.5, 1.5);
  std::vector<FloorBlob> blobs;
  for (std::size_t colour = 0; colour < ARENA_COLOURS.size(); ++colour)
    for (std::size_t index = 0; index < 8; ++index)
    {
      FloorBlob blob;
      blob.colour = colour;
      blob.index = index;
      blob.marker.point = cv::Point2d(across(random), across(random));
      blob.marker.covariance = 1e-6 * cv::Matx22d::eye();
      blobs.push_back(blob);
    }
  return blobs;
}

// The robots' settings with no spacing known: every pair of a robot's
// colours is then a candidate.
std::vector<RobotConfig> withoutSpacings(const std::vector<ArenaRobot>& robots)
{
  std::vector<RobotConfig> configs;
  for (const ArenaRobot& robot : robots)
  {
    configs.push_back(robot.config);
    configs.back().spacing = 0.0;
  }
  return configs;
}

// The dearest frame the assignment meets: every robot without a track (the
// first frame, or all lost), none of their spacings known, so that every
// pair of a robot's colours is a candidate, among the clutter.
void BM_Robots12StartAmongClutter(benchmark::State& state)
{
  const std::vector<RobotConfig> configs = withoutSpacings(twelveRobots());
  RobotTracks tracks(configs, ARENA_COLOURS);
  const std::vector<FloorBlob> blobs = arenaClutter();
  double stamp = 0.0;
  for (auto _ : state)
  {
    tracks.restart();
    stamp += 1.0;
    benchmark::DoNotOptimize(tracks.frame(stamp, blobs));
  }
}
BENCHMARK(BM_Robots12StartAmongClutter)->Name("robots12/start_among_clutter");

// The twelve robots without a spacing, each seen once at its lap's start
// (so its speed is unknown) and then coasting for 0.47 s, its gate grown to
// take many pairs of its colours; then a frame of the clutter above. The
// tracked robots' search stops at its limit. Each repetition runs the
// frame on a copy of the coasting tracks (twelve filters copied, included
// in the time).
void BM_Robots12CoastingTwinsInClutter(benchmark::State& state)
{
  const std::vector<RobotConfig> configs = withoutSpacings(twelveRobots());
  RobotTracks coasting(configs, ARENA_COLOURS);
  coasting.frame(0.0, placedRecording().front());
  for (int i = 1; i < 15; ++i)
    coasting.frame(i / 30.0, {});
  const std::vector<FloorBlob> blobs = arenaClutter();
  std::size_t branches = 0, stopped = 0, frames = 0;
  for (auto _ : state)
  {
    RobotTracks tracks = coasting;
    benchmark::DoNotOptimize(tracks.frame(15 / 30.0, blobs));
    branches += tracks.lastSearches().tracked.branches;
    stopped += !tracks.lastSearches().tracked.complete;
    ++frames;
  }
  const double counted = static_cast<double>(std::max<std::size_t>(frames, 1));
  state.counters["tracked_branches"] = static_cast<double>(branches) / counted;
  state.counters["stopped"] = static_cast<double>(stopped) / counted;
}
BENCHMARK(BM_Robots12CoastingTwinsInClutter)->Name("robots12/coasting_twins_in_clutter");

}  // namespace

}  // namespace tandrik

BENCHMARK_MAIN();
