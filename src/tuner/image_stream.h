// One of the finder's image topics as a stream of JPEG frames for any number
// of pages: subscribed only while a page watches it, each frame encoded once
// however many pages watch, and at most `maxRate` frames a second.
#ifndef TANDRIK_TUNER_IMAGE_STREAM_H
#define TANDRIK_TUNER_IMAGE_STREAM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <sensor_msgs/Image.h>

namespace tandrik {

class ImageStream
{
public:
  ImageStream(const ros::NodeHandle& node, std::string topic, double maxRate);
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  struct Frame
  {
    std::shared_ptr<const std::vector<unsigned char>> jpeg;  // null: none in time
    std::uint64_t number = 0;
  };

  // A page starts or stops watching; the topic is subscribed while one does.
  void watch();
  void unwatch();

  // The newest frame after frame `number`, waiting up to `timeout` for one.
  Frame next(std::uint64_t number, std::chrono::milliseconds timeout);

private:
  void onImage(const sensor_msgs::ImageConstPtr& image);

  ros::NodeHandle node_;
  const std::string topic_;
  const std::chrono::steady_clock::duration minInterval_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  int watchers_ = 0;
  ros::Subscriber subscriber_;
  Frame newest_;
  std::chrono::steady_clock::time_point nextDue_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_IMAGE_STREAM_H
