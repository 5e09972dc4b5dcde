// The camera's reading thread and its publication: a frame is stamped when
// grabbed, before it is decoded, built into one message and published by
// pointer with the calibration of camera_info_manager beside it.
#include "camera/camera_driver.h"

#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>
#include <cv_bridge/cv_bridge.h>
#include <image_transport/image_transport.h>
#include <ros/console.h>
#include <ros/init.h>
#include <sensor_msgs/CameraInfo.h>
#include <sensor_msgs/Image.h>
#include <sensor_msgs/image_encodings.h>

#include "camera/device_controls.h"

namespace tandrik {

namespace {

// A still image has no rate of its own; image_publisher's default.
constexpr double kStillRate = 10.0;
// A video file that does not say its rate.
constexpr double kFileRate = 30.0;

std::string sizeText(const cv::Size& size)
{
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// What VideoCapture gives: BGR unless a device gives grey or BGRA.
std::string encodingOf(const cv::Mat& frame)
{
  switch (frame.type())
  {
    case CV_8UC1:
      return sensor_msgs::image_encodings::MONO8;
    case CV_8UC4:
      return sensor_msgs::image_encodings::BGRA8;
    case CV_16UC1:
      return sensor_msgs::image_encodings::MONO16;
    default:
      return sensor_msgs::image_encodings::BGR8;
  }
}

// A file that plays once keeps each frame for a subscriber that lags: its
// last ones are still queued when it ends. A live source keeps one, as a
// camera driver does, so that a frame that comes is never behind older ones.
constexpr uint32_t kPlayOnceQueue = 100;
constexpr uint32_t kLiveQueue = 1;
// How long a file that played once goes on, for its queued frames to be sent:
// roscpp writes them on its own thread and has no call that waits for them.
constexpr std::chrono::seconds kDrainPeriod{1};

// Rounded, not cut: 1 / 1e9 s is just below a nanosecond as a double. The
// settings bound the rate so that the period is from 1 ns to 2147483647 s.
std::chrono::steady_clock::duration periodOf(double rate)
{
  static_assert(std::is_same<std::chrono::steady_clock::period, std::nano>::value, "rates are bounded for nanoseconds");
  return std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

}  // namespace

void CameraDriver::start(ros::NodeHandle& privateNode, const CameraSettings& settings, std::function<void()> ended)
{
  settings_ = settings;
  ended_ = std::move(ended);
  source_ = std::make_unique<FrameSource>(nameSource(settings.device));
  loadCalibration(privateNode);
  if (source_->name().kind != SourceKind::Device)
    openFile();
  image_transport::ImageTransport transport(privateNode);
  const bool playsOnce = source_->name().kind == SourceKind::VideoFile && !settings_.loop;
  publisher_ = transport.advertiseCamera("image_raw", playsOnce ? kPlayOnceQueue : kLiveQueue);
  reader_ = std::thread(&CameraDriver::run, this);
}

void CameraDriver::stop()
{
  {
    const std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (reader_.joinable())
    reader_.join();
}

// Empty: camera_info_manager's own, ${ROS_HOME}/camera_info/NAME.yaml, where
// a calibration GUI saves one through ~set_camera_info; without a
// calibration CameraInfo carries the frames' size alone.
void CameraDriver::loadCalibration(ros::NodeHandle& privateNode)
{
  calibration_ = std::make_unique<camera_info_manager::CameraInfoManager>(privateNode, settings_.cameraName);
  const std::string& url = settings_.calibrationUrl;
  if (!url.empty() &&
      (!calibration_->validateURL(url) || !calibration_->loadCameraInfo(url) || !calibration_->isCalibrated()))
    throw std::invalid_argument("cannot read a camera calibration from ~camera_info_url \"" + url + "\"");
}

// A calibration for frames of another size would place every marker
// wrongly: refused at start for a file, said once a size for a device.
void CameraDriver::checkCalibrationSize(const cv::Size& frameSize, bool refuse)
{
  if (!calibration_->isCalibrated() || frameSize == calibrationCheckedFor_)
    return;
  calibrationCheckedFor_ = frameSize;
  const sensor_msgs::CameraInfo info = calibration_->getCameraInfo();
  const cv::Size calibrated(static_cast<int>(info.width), static_cast<int>(info.height));
  if (calibrated == frameSize)
    return;
  const std::string why = "the calibration of ~camera_info_url \"" + settings_.calibrationUrl + "\" is for " +
                          sizeText(calibrated) + " frames, " + source_->name().given + " gives " +
                          sizeText(frameSize);
  if (refuse)
    throw std::invalid_argument(why);
  ROS_ERROR("tandrik_camera: %s", why.c_str());
}

// A file's rate as it says it, or one of a camera's; a still image's.
double CameraDriver::ownRate() const
{
  if (source_->name().kind == SourceKind::Image)
    return kStillRate;
  const double rate = source_->ownRate();
  return rate > 0.0 ? rate : kFileRate;
}

// A file or an image is there, or not, at start: read its first frame now.
void CameraDriver::openFile()
{
  const SourceName& name = source_->name();
  cv::Mat first;
  if (!source_->open() || !source_->grab() || !source_->retrieve(first))
    throw std::invalid_argument("cannot read a frame from ~device \"" + name.given + "\"");
  checkCalibrationSize(first.size(), true);
  // Read again from the start, so that the first frame is published too.
  if (name.kind == SourceKind::VideoFile)
    source_->open();
  period_ = periodOf(settings_.rate.value_or(ownRate()));
  for (const std::string& line : applyDeviceSettings(*source_, settings_))
    ROS_WARN("tandrik_camera: %s", line.c_str());
  ROS_INFO("tandrik_camera: %s, %s frames at %.4g a second", name.given.c_str(), sizeText(first.size()).c_str(),
           1.0 / std::chrono::duration<double>(period_).count());
}

void CameraDriver::run()
{
  nextTick_ = std::chrono::steady_clock::now();
  bool firstTime = true;
  // Checked each frame: a device's read paces itself and never waits here.
  while (!stopRequested())
  {
    if (!source_->isOpen() && !reopen(firstTime))
      return;
    firstTime = false;
    cv::Mat frame;
    ros::Time stamp;
    if (!nextFrame(frame, stamp))
      return;
    if (!frame.empty())
      publish(frame, stamp);
  }
}

// A device at start or after it was lost: tried once a second until it
// opens. False on stop().
bool CameraDriver::reopen(bool firstTime)
{
  const SourceName& name = source_->name();
  while (!source_->open())
  {
    if (firstTime)
      sayLost("cannot open " + name.given);
    firstTime = false;
    if (!waitUntil(std::chrono::steady_clock::now() + RETRY_PERIOD))
      return false;
    ROS_DEBUG("tandrik_camera: trying %s again", name.given.c_str());
  }
  if (name.kind == SourceKind::Device)
    sayDeviceOpen();
  if (lost_)
    ROS_INFO("tandrik_camera: %s is back", name.given.c_str());
  lost_ = false;
  return true;
}

// What was asked of the device, and what it gives.
void CameraDriver::sayDeviceOpen()
{
  for (const std::string& line : applyDeviceSettings(*source_, settings_))
    ROS_WARN("tandrik_camera: %s", line.c_str());
  cv::VideoCapture& capture = *source_->capture();
  ROS_INFO("tandrik_camera: %s, %gx%g frames at %.4g a second", source_->name().given.c_str(),
           capture.get(cv::CAP_PROP_FRAME_WIDTH), capture.get(cv::CAP_PROP_FRAME_HEIGHT), source_->ownRate());
}

void CameraDriver::sayLost(const std::string& what)
{
  if (!lost_)
    ROS_ERROR("tandrik_camera: %s: trying again every %lld s", what.c_str(),
              static_cast<long long>(RETRY_PERIOD.count()));
  lost_ = true;
}

// The next frame, stamped as grabbed; an empty one where there is none to
// publish this time round (the source is lost). False on stop(), and at
// the end of a file that does not loop.
bool CameraDriver::nextFrame(cv::Mat& frame, ros::Time& stamp)
{
  if (period_ != std::chrono::steady_clock::duration::zero())
  {
    // A steady pace, which catches up no more than a frame behind.
    nextTick_ = std::max(nextTick_ + period_, std::chrono::steady_clock::now() - period_);
    if (!waitUntil(nextTick_))
      return false;
  }
  if (!source_->grab())
  {
    if (source_->name().kind == SourceKind::Device)
    {
      sayLost(source_->name().given + " gave no frame");
      source_->close();
      return waitUntil(std::chrono::steady_clock::now() + RETRY_PERIOD);
    }
    if (!settings_.loop)
    {
      ROS_INFO("tandrik_camera: %s played to its end", source_->name().given.c_str());
      // The nodelet's manager goes on, and sends what is queued.
      if (ended_ && waitUntil(std::chrono::steady_clock::now() + kDrainPeriod))
        ended_();
      return false;
    }
    if (!rewind())
      return true;
  }
  stamp = ros::Time::now();
  if (!source_->retrieve(frame))
    frame.release();
  return true;
}

// A file at its end, from its start again; one that cannot be read again
// (moved, rewritten) is lost like a device. False where no frame came.
bool CameraDriver::rewind()
{
  if (source_->open() && source_->grab())
    return true;
  sayLost("cannot read " + source_->name().given + " again");
  source_->close();
  waitUntil(std::chrono::steady_clock::now() + RETRY_PERIOD);
  return false;
}

void CameraDriver::publish(const cv::Mat& frame, const ros::Time& stamp)
{
  if (source_->name().kind == SourceKind::Device)
    checkCalibrationSize(frame.size(), false);
  std_msgs::Header header;
  header.seq = sequence_++;
  header.stamp = stamp;
  header.frame_id = settings_.frameId;
  // Built once and handed over by pointer: a nodelet in this process takes
  // this very message; the client library serializes it only for others.
  const auto image = boost::make_shared<sensor_msgs::Image>();
  cv_bridge::CvImage(header, encodingOf(frame), frame).toImageMsg(*image);
  const auto info = boost::make_shared<sensor_msgs::CameraInfo>(calibration_->getCameraInfo());
  if (!calibration_->isCalibrated())
  {
    info->width = static_cast<uint32_t>(frame.cols);
    info->height = static_cast<uint32_t>(frame.rows);
  }
  info->header = header;
  // roscpp's checks end the program on a publish while it shuts down; the
  // program stops this thread first, a nodelet's manager may not.
  if (ros::isShuttingDown())
    return;
  publisher_.publish(sensor_msgs::ImageConstPtr(image), sensor_msgs::CameraInfoConstPtr(info));
}

bool CameraDriver::stopRequested()
{
  const std::lock_guard<std::mutex> lock(stopMutex_);
  return stopping_;
}

bool CameraDriver::waitUntil(std::chrono::steady_clock::time_point until)
{
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopSignal_.wait_until(lock, until, [this] { return stopping_; });
}

}  // namespace tandrik
