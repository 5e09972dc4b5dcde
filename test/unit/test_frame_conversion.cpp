/*
 * Builds small image messages by hand and checks what toBgrFrame makes of them. Well-formed 16-bit
 * frames must come out as 8-bit BGR with the expected pixel values, whatever their byte order or
 * row padding. Malformed or non-colour ones must end in cv_bridge::Exception.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/frame_conversion.h"

namespace tandrik {

namespace {

// `step` and `bytes` are taken as given, never derived from the size or encoding, so a caller can
// build a message that contradicts itself.
sensor_msgs::ImagePtr message(std::uint32_t height, std::uint32_t width, const std::string& encoding,
                              std::uint32_t step, std::size_t bytes, std::uint8_t bigendian = 0)
{
  sensor_msgs::ImagePtr msg(new sensor_msgs::Image);
  msg->height = height;
  msg->width = width;
  msg->encoding = encoding;
  msg->step = step;
  msg->is_bigendian = bigendian;
  msg->data.assign(bytes, 0);
  return msg;
}

// A 2x2 "bgr16" frame whose first channel holds `value` in every pixel.
sensor_msgs::ImagePtr bgr16(std::uint16_t value, bool bigendian)
{
  sensor_msgs::ImagePtr msg = message(2, 2, "bgr16", 12, 24, bigendian);
  // One pixel is three channels of two bytes, hence 6; the other two channels stay 0.
  for (std::size_t i = 0; i < msg->data.size(); i += 6)
  {
    msg->data[i + (bigendian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
    msg->data[i + (bigendian ? 1 : 0)] = static_cast<std::uint8_t>(value & 0xff);
  }
  return msg;
}

}  // namespace

TEST(FrameConversion, SixteenBitFramesOfEitherByteOrderGiveTheSameBgr8)
{
  for (const bool bigendian : {false, true})
  {
    // 0x8000 scales to 128, while the same bytes read in the wrong order give 0x0080, which scales
    // to 0.
    const cv_bridge::CvImagePtr frame = toBgrFrame(bgr16(0x8000, bigendian));
    ASSERT_EQ(frame->image.type(), CV_8UC3) << "big-endian " << bigendian;
    EXPECT_EQ(frame->image.at<cv::Vec3b>(1, 1), cv::Vec3b(128, 0, 0)) << "big-endian " << bigendian;
  }
}

TEST(FrameConversion, PaddedRowsOfABigEndianFrameConvert)
{
  // Each row is one two-byte pixel and two bytes of padding; 0x4000 scales to 64, which neither
  // padding nor swapped bytes would give.
  sensor_msgs::ImagePtr msg = message(2, 1, "mono16", 4, 8, 1);
  msg->data = {0xff, 0xff, 0xAA, 0xAA, 0x40, 0x00, 0xBB, 0xBB};
  const cv_bridge::CvImagePtr frame = toBgrFrame(msg);
  ASSERT_EQ(frame->image.type(), CV_8UC3);
  EXPECT_EQ(frame->image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(frame->image.at<cv::Vec3b>(1, 0), cv::Vec3b(64, 64, 64));
}

struct BadFrame
{
  const char* what;
  std::uint32_t height, width;
  const char* encoding;
  std::uint32_t step;
  std::size_t bytes;
};

void PrintTo(const BadFrame& c, std::ostream* os)
{
  *os << c.what;
}

class UnconvertibleFrame : public testing::TestWithParam<BadFrame>
{
};

TEST_P(UnconvertibleFrame, IsReportedAsAConversionError)
{
  const BadFrame c = GetParam();
  EXPECT_THROW(toBgrFrame(message(c.height, c.width, c.encoding, c.step, c.bytes)),
               cv_bridge::Exception);
}

// Both wrapping cases have rows that fit, 21845 * 3 = 65535 bytes in a step of 65536; 65537 *
// 65536 is 2^32 + 65536, which 32 bits cut to 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnconvertibleFrame,
    testing::Values(BadFrame{"data short of height * step", 4, 4, "bgr8", 12, 47},
                    BadFrame{"data beyond height * step", 4, 4, "bgr8", 12, 49},
                    BadFrame{"step shorter than a row", 4, 4, "bgr8", 11, 44},
                    BadFrame{"height * step wraps to the data size in 32 bits", 65537, 21845,
                             "bgr8", 65536, 65536},
                    BadFrame{"height * step wraps to 0 in 32 bits", 65536, 21845, "bgr8", 65536, 0},
                    BadFrame{"unknown encoding", 4, 4, "no_such_encoding", 12, 48},
                    BadFrame{"negative channel count", 4, 4, "8UC-3", 12, 48},
                    BadFrame{"not a colour format", 4, 4, "32FC1", 16, 64}));
}  // namespace tandrik
