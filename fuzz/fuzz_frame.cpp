// libFuzzer target: bytes become a sensor_msgs/Image (size, encoding, step,
// endianness, pixels) that runs through the node's whole frame callback:
// checks, conversion, detection and report building. The process has no
// display, so no window is opened, and the publisher is not advertised, so
// publishing does nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <ros/console.h>
#include <sensor_msgs/Image.h>

#include "node/marker_finder.h"

namespace {

const char* const ENCODINGS[] = {
    "bgr8",        "rgb8",        "bgra8",       "rgba8",       "mono8",       "mono16",
    "bgr16",       "rgb16",       "bgra16",      "rgba16",      "yuv422",      "bayer_rggb8",
    "bayer_bggr8", "bayer_gbrg8", "bayer_grbg8", "bayer_rggb16", "8UC1",      "8UC2",
    "8UC3",        "8UC4",        "8SC3",        "16UC1",       "16SC1",       "32SC1",
    "32FC1",       "32FC3",       "64FC1",       "8UC",         "",            "no_such_encoding"};
constexpr std::size_t ENCODING_COUNT = sizeof(ENCODINGS) / sizeof(ENCODINGS[0]);

// Frames stay small enough to keep the run fast; lies about the size are
// still possible, since step and data are chosen separately.
constexpr std::uint64_t MAX_PIXEL_BYTES = 1u << 20;

class Reader
{
public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t take(int bytes)
  {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = (value << 8) | (pos_ < size_ ? data_[pos_++] : 0u);
    return value;
  }

  std::vector<std::uint8_t> rest() const
  {
    return std::vector<std::uint8_t>(data_ + std::min(pos_, size_), data_ + size_);
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Console lines for every input would drown the fuzzer's own output.
  std::cout.setstate(std::ios::badbit);
  std::cerr.setstate(std::ios::badbit);
  ros::console::set_logger_level(ROSCONSOLE_DEFAULT_NAME, ros::console::levels::Fatal);
  ros::console::notifyLoggerLevelsChanged();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Reader in(data, size);
  sensor_msgs::ImagePtr msg(new sensor_msgs::Image);
  msg->height = in.take(2) % 1100;
  msg->width = in.take(2) % 1100;
  msg->encoding = ENCODINGS[in.take(1) % ENCODING_COUNT];
  msg->is_bigendian = static_cast<std::uint8_t>(in.take(1) & 1u);
  const std::uint32_t stepMode = in.take(1);
  const std::uint32_t stepValue = in.take(4);
  const std::uint32_t dataMode = in.take(1);
  const std::vector<std::uint8_t> pixels = in.rest();

  // Mostly a plausible step (whole pixels of up to 32 bytes), sometimes any.
  msg->step = (stepMode & 3u) != 0 ? msg->width * ((stepMode >> 2) % 33u) : stepValue;

  // Mostly exactly height * step bytes, cycling through the input; otherwise
  // the input as it is.
  const std::uint64_t wanted = std::uint64_t{msg->height} * msg->step;
  if ((dataMode & 3u) != 0 && wanted <= MAX_PIXEL_BYTES)
  {
    msg->data.resize(wanted);
    for (std::size_t i = 0; i < wanted; ++i)
      msg->data[i] = pixels.empty() ? static_cast<std::uint8_t>(i * 37u) : pixels[i % pixels.size()];
  }
  else
  {
    msg->data = pixels;
  }

  // Never started: nothing is advertised, so publishing does nothing.
  static tandrik::MarkerFinder finder;
  finder.imageCallback(msg);
  return 0;
}
