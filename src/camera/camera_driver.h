// The camera on ROS, shared by the node and the nodelet: its frames on its
// private ~image_raw and its calibration on ~camera_info, through
// image_transport's CameraPublisher, read on a thread of its own. Each frame
// is a new message handed over by pointer, so that a nodelet in the same
// manager takes it without a copy. A device that is lost is tried again
// once a second; a file plays in a loop, or to its end.
#ifndef TANDRIK_CAMERA_DRIVER_H
#define TANDRIK_CAMERA_DRIVER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <camera_info_manager/camera_info_manager.h>
#include <image_transport/camera_publisher.h>
#include <opencv2/core.hpp>
#include <ros/node_handle.h>
#include <ros/time.h>

#include "camera/camera_settings.h"
#include "camera/frame_source.h"

namespace tandrik {

class CameraDriver
{
public:
  CameraDriver() = default;
  CameraDriver(const CameraDriver&) = delete;
  CameraDriver& operator=(const CameraDriver&) = delete;
  ~CameraDriver() { stop(); }

  // Opens a file or an image at once (a device may come later), loads the
  // calibration, advertises, and starts reading. `ended` is called, on the
  // reading thread, when a file that does not loop has played to its end.
  // Throws std::invalid_argument for what it cannot serve.
  void start(ros::NodeHandle& privateNode, const CameraSettings& settings, std::function<void()> ended);
  // Stops reading; a device's read in progress is waited for.
  void stop();

  // How long a lost device waits before it is tried again.
  static constexpr std::chrono::seconds RETRY_PERIOD{1};

private:
  void loadCalibration(ros::NodeHandle& privateNode);
  void checkCalibrationSize(const cv::Size& frameSize, bool refuse);
  void openFile();
  double ownRate() const;
  void run();
  bool reopen(bool firstTime);
  bool nextFrame(cv::Mat& frame, ros::Time& stamp);
  bool rewind();
  void publish(const cv::Mat& frame, const ros::Time& stamp);
  void sayDeviceOpen();
  void sayLost(const std::string& what);
  bool stopRequested();
  // Waits until `until` or stop(), whichever comes first; false on stop().
  bool waitUntil(std::chrono::steady_clock::time_point until);

  CameraSettings settings_;
  std::unique_ptr<FrameSource> source_;
  std::unique_ptr<camera_info_manager::CameraInfoManager> calibration_;
  image_transport::CameraPublisher publisher_;
  std::function<void()> ended_;
  std::chrono::steady_clock::duration period_{};  // a file's or image's; zero: the device's own
  std::chrono::steady_clock::time_point nextTick_;
  cv::Size calibrationCheckedFor_;
  uint32_t sequence_ = 0;
  bool lost_ = false;

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace tandrik

#endif  // TANDRIK_CAMERA_DRIVER_H
