// Frame conversion: a camera message as a BGR frame (see frame_conversion.h).
#include "settings/frame_conversion.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <sensor_msgs/image_encodings.h>

namespace tandrik {

namespace {

namespace enc = sensor_msgs::image_encodings;

constexpr bool HOST_IS_BIG_ENDIAN = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Channels and bytes per channel of an encoding that the message library
// knows; false for the others, which cv_bridge reports itself.
bool pixelLayout(const std::string& encoding, std::uint64_t& channels, std::uint64_t& channelBytes)
{
  try
  {
    const int n = enc::numChannels(encoding);
    const int bits = enc::bitDepth(encoding);
    if (n <= 0 || bits <= 0)
      return false;
    channels = static_cast<std::uint64_t>(n);
    channelBytes = static_cast<std::uint64_t>(bits) / 8;
    return true;
  }
  catch (const std::runtime_error&)
  {
    return false;
  }
}

// Any publisher may send a frame whose size fields disagree with its pixel
// data. cv_bridge multiplies them in 32 bits and then reads the pixels
// through them, so they are checked here, in 64 bits, first.
void checkImageLayout(const sensor_msgs::Image& msg)
{
  const std::uint64_t expected = std::uint64_t{msg.height} * msg.step;
  if (msg.data.size() != expected)
    throw cv_bridge::Exception(
        "Image is wrongly formed: data holds " + std::to_string(msg.data.size()) +
        " bytes, but height " + std::to_string(msg.height) + " * step " +
        std::to_string(msg.step) + " is " + std::to_string(expected));

  std::uint64_t channels = 0;
  std::uint64_t channelBytes = 0;
  if (!pixelLayout(msg.encoding, channels, channelBytes))
    return;
  const std::uint64_t rowBytes = std::uint64_t{msg.width} * channels * channelBytes;
  if (msg.step < rowBytes)
    throw cv_bridge::Exception(
        "Image is wrongly formed: step " + std::to_string(msg.step) + " is less than a row of " +
        std::to_string(msg.width) + " [" + msg.encoding + "] pixels (" +
        std::to_string(rowBytes) + " bytes)");
}

// cv_bridge swaps the bytes of a frame whose channels are wider than a byte
// and whose byte order is not the machine's, but hands the result back as
// twice as many 8-bit channels ("bgr16" becomes six channels). Such a frame
// is therefore brought into the machine's byte order here.
sensor_msgs::Image::ConstPtr inHostByteOrder(const sensor_msgs::Image::ConstPtr& msg)
{
  std::uint64_t channels = 0;
  std::uint64_t channelBytes = 0;
  if (static_cast<bool>(msg->is_bigendian) == HOST_IS_BIG_ENDIAN ||
      !pixelLayout(msg->encoding, channels, channelBytes) || channelBytes <= 1)
    return msg;

  sensor_msgs::ImagePtr swapped(new sensor_msgs::Image(*msg));
  swapped->is_bigendian = HOST_IS_BIG_ENDIAN;
  const std::uint64_t rowBytes = std::uint64_t{msg->width} * channels * channelBytes;
  for (std::uint64_t row = 0; row < msg->height; ++row)
  {
    std::uint8_t* pixels = swapped->data.data() + row * msg->step;
    for (std::uint64_t i = 0; i < rowBytes; i += channelBytes)
      std::reverse(pixels + i, pixels + i + channelBytes);
  }
  return swapped;
}

}  // namespace

cv_bridge::CvImagePtr toBgrFrame(const sensor_msgs::Image::ConstPtr& msg)
{
  checkImageLayout(*msg);
  cv_bridge::CvImagePtr frame;
  try
  {
    frame = cv_bridge::toCvCopy(inHostByteOrder(msg), enc::BGR8);
  }
  catch (const cv::Exception& e)
  {
    // The colour conversions inside cv_bridge raise these, for instance for
    // Bayer or YUV frames too small to convert.
    throw cv_bridge::Exception("cannot convert [" + msg->encoding + "] to [bgr8]: " + e.err);
  }
  // (A frame without pixels may come back as an empty matrix of any type.)
  if (!frame->image.empty() && frame->image.type() != CV_8UC3)
    throw cv_bridge::Exception("conversion of [" + msg->encoding + "] to [bgr8] gave " +
                               std::to_string(frame->image.channels()) + " channels of " +
                               std::to_string(frame->image.elemSize1() * 8) + " bits");
  return frame;
}

cv_bridge::CvImageConstPtr toBgrView(const sensor_msgs::Image::ConstPtr& msg)
{
  if (msg->encoding != enc::BGR8)
    return toBgrFrame(msg);
  checkImageLayout(*msg);
  return cv_bridge::toCvShare(msg, enc::BGR8);
}

cv_bridge::CvImageConstPtr toMonoOrBgrView(const sensor_msgs::Image::ConstPtr& msg)
{
  if (msg->encoding != enc::MONO8)
    return toBgrView(msg);
  checkImageLayout(*msg);
  return cv_bridge::toCvShare(msg, enc::MONO8);
}
}  // namespace tandrik
