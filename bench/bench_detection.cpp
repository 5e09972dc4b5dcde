// Per-frame cost of marker detection and of the whole frame path without the
// display, against the call-for-call reference and against one BGR to HSV
// conversion of the same frame, on photos, a textured scene and dark noisy
// frames at 1280x960 and 640x480; the same path listing every blob of five
// colour classes; and the marker planes alone, on one thread, by each row
// kernel the processor runs.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgproc.hpp>
#include <sensor_msgs/image_encodings.h>

#include "detection/class_blobs.h"
#include "detection/class_planes_rows.h"
#include "detection/marker_detection.h"
#include "detection/marker_planes_rows.h"
#include "detection/task_threads.h"
#include "node/position_report.h"
#include "reference_detection.h"
#include "scenes.h"
#include "settings/frame_conversion.h"

namespace tandrik {

namespace {

struct Markers
{
  cv::Point red{0, 0}, green{0, 0};
  bool redFound = false, greenFound = false;
};

void detection(benchmark::State& state, const cv::Mat& hsv)
{
  cv::Mat frame = hsv.clone();
  for (auto _ : state)
  {
    Markers m;
    filterColor(m.red, m.green, m.redFound, m.greenFound, frame);
    benchmark::DoNotOptimize(m);
  }
}

void referenceDetection(benchmark::State& state, const cv::Mat& hsv)
{
  cv::Mat frame = hsv.clone();
  for (auto _ : state)
  {
    Markers m;
    reference::filterColor(m.red, m.green, m.redFound, m.greenFound, frame);
    benchmark::DoNotOptimize(m);
  }
}

void cvtColorYardstick(benchmark::State& state, const cv::Mat& bgr)
{
  cv::Mat hsv;
  for (auto _ : state)
  {
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    benchmark::DoNotOptimize(hsv.data);
  }
}

// Everything the node does with a frame but publish and show it: the frame
// read where it lies, the marker planes straight from its pixels into
// buffers kept from frame to frame, detection and the report.
void framePath(benchmark::State& state, const cv::Mat& bgr)
{
  const sensor_msgs::ImagePtr msg =
      cv_bridge::CvImage(std_msgs::Header(), sensor_msgs::image_encodings::BGR8, bgr).toImageMsg();
  DetectionBuffers buffers;
  for (auto _ : state)
  {
    cv_bridge::CvImageConstPtr camImage = toBgrView(msg);
    Markers m;
    MarkerAreas areas;
    filterColorBgr(m.red, m.green, m.redFound, m.greenFound, camImage->image, DetectionSettings(),
                   MarkerMasks(), &areas, buffers);
    const cv::Point2d red = toOutputFrame(m.red, m.redFound);
    const cv::Point2d green = toOutputFrame(m.green, m.greenFound);
    auto report = makePositionReport(static_cast<float>(red.x), static_cast<float>(red.y), 0.0f,
                                     static_cast<float>(green.x), static_cast<float>(green.y), 0.0f);
    benchmark::DoNotOptimize(report);
  }
}

// Five colour classes as a user would pick them (red wraps through hue 0),
// value from 0 so that a dark frame's noise gives specks in every plane.
ColourClasses fiveColours()
{
  std::string error;
  return ColourClasses::checked(
      {HsvClass{"red", 172, 8, 100, 255, 0, 255}, HsvClass{"yellow", 20, 35, 100, 255, 0, 255},
       HsvClass{"green", 51, 85, 80, 255, 0, 255}, HsvClass{"blue", 95, 130, 100, 255, 0, 255},
       HsvClass{"magenta", 140, 165, 80, 255, 0, 255}},
      error);
}

// The frame path with every blob of five classes instead of the pair: the
// frame read where it lies, the five planes straight from its pixels into
// buffers kept from frame to frame, every blob in the default area band
// listed, at most 32 a class.
void fiveClassesPath(benchmark::State& state, const cv::Mat& bgr)
{
  const sensor_msgs::ImagePtr msg =
      cv_bridge::CvImage(std_msgs::Header(), sensor_msgs::image_encodings::BGR8, bgr).toImageMsg();
  const ColourClasses classes = fiveColours();
  ClassBlobBuffers buffers;
  TaskThreads threads;
  std::vector<std::vector<ContourBlob>> blobs;
  for (auto _ : state)
  {
    cv_bridge::CvImageConstPtr camImage = toBgrView(msg);
    findClassBlobs(camImage->image, classes, BlobListBounds(), buffers, blobs, &threads);
    benchmark::DoNotOptimize(blobs.data());
  }
}

// The marker planes of the whole frame by one row kernel, on the calling
// thread alone: what each instruction set's kernel costs.
void planesByKernel(benchmark::State& state, const cv::Mat& bgr, marker_planes::RowKernel kernel)
{
  cv::Mat green(bgr.size(), CV_8UC1), red(bgr.size(), CV_8UC1);
  const marker_planes::PlaneRows rows = marker_planes::planeRowsOf(bgr, green, red);
  const marker_planes::Thresholds thresholds = marker_planes::thresholdsOf(DetectionSettings());
  for (auto _ : state)
  {
    kernel.planeRows(rows, 0, bgr.rows, thresholds);
    benchmark::DoNotOptimize(green.data);
    benchmark::DoNotOptimize(red.data);
  }
}

// The five classes' planes of the whole frame by one row kernel, on the
// calling thread alone.
void classPlanesByKernel(benchmark::State& state, const cv::Mat& bgr, class_planes::RowKernel kernel)
{
  const ColourClasses classes = fiveColours();
  std::vector<cv::Mat> planes(classes.size());
  for (cv::Mat& plane : planes)
    plane.create(bgr.size(), CV_8UC1);
  const class_planes::ClassRows rows = class_planes::classRowsOf(bgr, planes, classes);
  for (auto _ : state)
  {
    kernel.classRows(rows, 0, bgr.rows);
    benchmark::DoNotOptimize(planes.front().data);
  }
}

std::string baseName(const std::string& path)
{
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  return path.substr(slash + 1, dot - slash - 1);
}

void registerFrame(const std::string& name, const cv::Mat& bgr)
{
  const std::string size = "/" + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows);
  const cv::Mat hsv = scenes::toHsv(bgr);
  benchmark::RegisterBenchmark(("cvtColor/" + name + size).c_str(), cvtColorYardstick, bgr)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("detection/" + name + size).c_str(), detection, hsv)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("reference/" + name + size).c_str(), referenceDetection, hsv)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("frame_path/" + name + size).c_str(), framePath, bgr)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("classes5/" + name + size).c_str(), fiveClassesPath, bgr)
      ->Unit(benchmark::kMillisecond);
  for (const marker_planes::RowKernel& kernel : marker_planes::rowKernels())
    benchmark::RegisterBenchmark(("planes_" + std::string(kernel.name) + "/" + name + size).c_str(),
                                 planesByKernel, bgr, kernel)
        ->Unit(benchmark::kMillisecond);
  for (const class_planes::RowKernel& kernel : class_planes::rowKernels())
    benchmark::RegisterBenchmark(("class_planes_" + std::string(kernel.name) + "/" + name + size).c_str(),
                                 classPlanesByKernel, bgr, kernel)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

}  // namespace tandrik

int main(int argc, char** argv)
{
  using namespace tandrik;
  benchmark::Initialize(&argc, argv);
  for (const cv::Size size : {cv::Size(1280, 960), cv::Size(640, 480)})
  {
    for (const auto& path : scenes::photoPaths())
      registerFrame("photo_" + baseName(path), scenes::loadPhoto(path, size));
    registerFrame("textured_scene", scenes::texturedScene(size, 1));
    registerFrame("dark_noisy", scenes::darkNoisyFrame(size, 1));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
