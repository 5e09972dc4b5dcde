// An image topic as a JPEG stream (see image_stream.h).
#include "tuner/image_stream.h"

#include <algorithm>
#include <utility>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgcodecs.hpp>
#include <ros/console.h>

#include "settings/frame_conversion.h"

namespace tandrik {

namespace {

constexpr int JPEG_QUALITY = 80;

std::chrono::steady_clock::duration intervalOf(double rate)
{
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

}  // namespace

ImageStream::ImageStream(const ros::NodeHandle& node, std::string topic, double maxRate)
    : node_(node), topic_(std::move(topic)), minInterval_(intervalOf(maxRate))
{
}

void ImageStream::watch()
{
  const std::lock_guard<std::mutex> lock(mutex_);
  if (watchers_++ == 0)
    // Room for a burst of frames: a finder at a loop rate answers a cycle's
    // frames back to back.
    subscriber_ = node_.subscribe(topic_, 4, &ImageStream::onImage, this);
}

void ImageStream::unwatch()
{
  // Unsubscribing waits for a callback in progress, which may wait for the
  // lock: the subscription ends once the lock is given back.
  ros::Subscriber ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--watchers_ == 0)
      std::swap(ending, subscriber_);
  }
}

ImageStream::Frame ImageStream::next(std::uint64_t number, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return newest_.number > number; }))
    return Frame();
  return newest_;
}

void ImageStream::onImage(const sensor_msgs::ImageConstPtr& image)
{
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Each frame is due an interval after the last was due, so that frames
    // that come in bursts (a finder at a loop rate answers several at once)
    // and a camera's jitter still give the rate; a quarter of an interval
    // early is on time.
    if (watchers_ == 0 || now < nextDue_ - minInterval_ / 4)
      return;
    nextDue_ = std::max(nextDue_ + minInterval_, now - minInterval_);
  }
  auto jpeg = std::make_shared<std::vector<unsigned char>>();
  try
  {
    // Any publisher may send on the topic: its size fields are checked
    // against its pixel data, as the finder checks its camera's, before
    // cv_bridge and imencode read through them.
    const cv_bridge::CvImageConstPtr frame = toMonoOrBgrView(image);
    cv::imencode(".jpg", frame->image, *jpeg, {cv::IMWRITE_JPEG_QUALITY, JPEG_QUALITY});
  }
  catch (const std::exception& e)
  {
    ROS_WARN_THROTTLE(10, "tandrik_tuner: cannot show a frame of %s: %s", topic_.c_str(), e.what());
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    newest_.jpeg = std::move(jpeg);
    ++newest_.number;
  }
  arrived_.notify_all();
}
}  // namespace tandrik
