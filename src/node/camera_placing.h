// Placing the markers through the camera: each calibration judged as it
// comes on the camera's info topic, tf listened to on a callback queue and
// thread of its own, and a frame's markers placed through the newest
// calibration and the camera's transform at the frame's stamp. The floor
// output (floor_output.h) starts, stops and places through it under its
// own lock; the calibration comes on ROS's threads, under a lock of its own.
#ifndef TANDRIK_CAMERA_PLACING_H
#define TANDRIK_CAMERA_PLACING_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/types.hpp>
#include <ros/callback_queue.h>
#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <sensor_msgs/CameraInfo.h>
#include <std_msgs/Header.h>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_listener.h>

#include "floor/camera_geometry.h"
#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"
#include "health/floor_health.h"
#include "node/warning_throttle.h"

namespace tandrik {

class CameraPlacing
{
public:
  CameraPlacing();

  // The camera's info topic beside `imageTopic` as resolved on `node` (with
  // its remappings; or that topic's own remapping), and where a calibration
  // that cannot be used is told (none when null). Before start.
  void setUp(const ros::NodeHandle& node, const std::string& imageTopic, std::shared_ptr<FloorHealth> floorHealth);
  // Subscribes to the camera's calibration and listens to tf, on `node`.
  void start(ros::NodeHandle& node);
  // No calibration and no tf from now on, until started again.
  void stop();

  // The transforms heard while started (null while stopped), shared with
  // whoever waits for one without the output's lock.
  std::shared_ptr<tf2_ros::Buffer> transforms() const { return tfBuffer_; }
  // Whether the newest calibration received can place anything.
  bool hasUsableCalibration();
  // The frames of the tf chain a frame is placed through, from `floorFrame`
  // to `cameraFrame` (the images' frame), both ends included, as tf knows
  // them now; empty while stopped or while tf has no such chain.
  std::vector<std::string> chainToCamera(const std::string& floorFrame, const std::string& cameraFrame) const;

  // Places the markers seen (`places` and `pixels` of those) in a frame of
  // `frameSize` stamped by `header`, in `floorFrame` at `markerHeight`,
  // through the camera's model and tf; the pixel-to-floor map it placed them
  // by, empty when it placed none. With no markers, that map alone (empty
  // when there is no usable calibration or transform).
  PixelsToFloor place(const std_msgs::Header& header, const cv::Size& frameSize,
                      const std::vector<FloorPlace*>& places, const std::vector<cv::Point2d>& pixels,
                      const std::string& floorFrame, double markerHeight);

private:
  // Judges each calibration as it comes: frames are placed by the newest,
  // or, when it cannot be used, say why.
  void onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info);
  // The camera for a frame of `frameSize`; or none, with the reason for the
  // log in `why` and for the markers' why_not in `whyNot`.
  std::optional<CameraGeometry> cameraFor(const cv::Size& frameSize, std::string& why, std::string& whyNot);

  std::shared_ptr<FloorHealth> floorHealth_;
  ros::Subscriber info_sub;
  // The newest calibration received, judged: its camera, or why it cannot
  // be used. Null before one comes.
  struct JudgedCalibration
  {
    std::optional<CameraGeometry> camera;
    std::string problem;
    bool uncalibrated = false;  // K all zero: the camera has no calibration
  };
  std::mutex infoMutex_;
  std::shared_ptr<const JudgedCalibration> calibration_;
  // The why_not of the markers of the frame being placed, when it names
  // more than one of the fixed words: they point into it until the frame is
  // published, all under the output's lock.
  std::string whyNotPlaced_;
  // Shared with the output's thread while it waits for a transform, which
  // it does without the output's lock.
  std::shared_ptr<tf2_ros::Buffer> tfBuffer_;
  // tf's messages go on a queue of their own, served by a thread that sleeps
  // until one comes: the listener's own thread would wake a hundred times a
  // second to look for them, about 0.1 ms of CPU a camera frame.
  ros::CallbackQueue tfQueue_;
  std::thread tfThread_;
  std::unique_ptr<tf2_ros::TransformListener> tfListener_;
  std::string infoTopic_;  // the camera's info topic, resolved
  WarningThrottle calibrationWarning_, transformWarning_;
  // Given on the thread that receives the calibration, not the output's.
  WarningThrottle unusableCalibrationWarning_;
};

}  // namespace tandrik

#endif  // TANDRIK_CAMERA_PLACING_H
