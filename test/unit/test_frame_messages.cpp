/*
 * Checks that a message pool reuses a message only after its last holder lets go, and that a
 * reused message carries nothing over from an earlier frame. The first test drives the pool
 * directly by holding and resetting pointers. The second builds frames, serializes them and
 * deserializes them through roscpp's subscription helper, which takes its messages from the pool.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/serialization.h>
#include <ros/subscription_callback_helper.h>

#include "node/frame_messages.h"

namespace tandrik {

namespace {

// Pixel bytes count up from `firstByte` and wrap at 256: frame(7, 9, 99, ...) has 7 * 27 = 189
// bytes, the last being 99 + 188 = 287, stored as 31.
sensor_msgs::Image frame(std::uint32_t rows, std::uint32_t cols, std::uint8_t firstByte,
                         const std::string& encoding)
{
  sensor_msgs::Image image;
  image.header.seq = firstByte;
  image.header.frame_id = "camera_" + std::to_string(rows);
  image.height = rows;
  image.width = cols;
  image.encoding = encoding;
  image.step = cols * 3;
  image.data.resize(image.step * rows);
  for (std::size_t i = 0; i < image.data.size(); ++i)
    image.data[i] = static_cast<std::uint8_t>(firstByte + i);
  return image;
}

// Reads `sent` the way roscpp reads a serialized frame for a subscription
// whose messages come from `pool`.
sensor_msgs::ImageConstPtr receive(FrameMessagePool& pool, const sensor_msgs::Image& sent)
{
  ros::SerializedMessage wire = ros::serialization::serializeMessage(sent);
  sensor_msgs::ImageConstPtr received;
  ros::SubscriptionCallbackHelperT<const sensor_msgs::ImageConstPtr&> helper(
      [&received](const sensor_msgs::ImageConstPtr& msg) { received = msg; },
      [&pool] { return pool.take(); });
  ros::SubscriptionCallbackHelperDeserializeParams params;
  params.buffer = wire.message_start;
  // The serialized buffer opens with a four-byte length that `message_start` skips, so the length
  // passed on must leave it out too.
  params.length = static_cast<std::uint32_t>(wire.num_bytes - (wire.message_start - wire.buf.get()));
  params.connection_header = boost::make_shared<ros::M_string>();
  ros::SubscriptionCallbackHelperCallParams call;
  // The callback takes a pointer to const, so roscpp hands over the deserialized message itself
  // and the empty create function is not needed.
  call.event = ros::MessageEvent<void const>(helper.deserialize(params), params.connection_header,
                                             ros::Time(), true,
                                             ros::MessageEvent<void const>::CreateFunction());
  helper.call(call);
  return received;
}

}  // namespace

TEST(FrameMessagePool, AMessageComesBackOnlyOnceNobodyHoldsIt)
{
  FrameMessagePool pool(2);
  sensor_msgs::ImagePtr first = pool.take();
  sensor_msgs::ImagePtr second = pool.take();
  EXPECT_NE(first, second);

  const sensor_msgs::Image* firstAddress = first.get();
  first.reset();
  sensor_msgs::ImagePtr again = pool.take();
  EXPECT_EQ(again.get(), firstAddress) << "a message let go is taken again";
  EXPECT_NE(pool.take(), second) << "a held message is never handed out twice";

  // Both kept ones held: new messages, not kept.
  sensor_msgs::ImagePtr beyond = pool.take();
  // A raw address, kept only for comparing, holds no reference once `beyond` is reset.
  const sensor_msgs::Image* beyondAddress = beyond.get();
  EXPECT_NE(beyond, again);
  EXPECT_NE(beyond, second);
  beyond.reset();
  again.reset();
  second.reset();
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(pool.take().get(), beyondAddress) << "only the kept messages come back";
}

TEST(FrameMessagePool, AFrameReadIntoAKeptMessageIsThatFrameAlone)
{
  // Larger, smaller, then larger again than the message's last frame, of
  // another encoding: nothing of an earlier frame may show through.
  FrameMessagePool pool(1);
  // The data sizes run 144, 18, 189 and 0 bytes, so the kept message must shrink, grow and finally
  // empty.
  const std::vector<sensor_msgs::Image> sent = {frame(6, 8, 1, "bgr8"), frame(2, 3, 50, "rgb8"),
                                                frame(7, 9, 99, "bgr8"), frame(0, 0, 0, "")};
  const sensor_msgs::Image* kept = nullptr;
  for (const sensor_msgs::Image& s : sent)
  {
    // Scoped to one pass, so the pool's only kept message is free again before the next frame is
    // read.
    sensor_msgs::ImageConstPtr received = receive(pool, s);
    ASSERT_TRUE(received);
    if (kept)
    {
      EXPECT_EQ(received.get(), kept) << "the kept message is reused";
    }
    kept = received.get();
    EXPECT_EQ(received->header.seq, s.header.seq);
    EXPECT_EQ(received->header.frame_id, s.header.frame_id);
    EXPECT_EQ(received->height, s.height);
    EXPECT_EQ(received->width, s.width);
    EXPECT_EQ(received->encoding, s.encoding);
    EXPECT_EQ(received->step, s.step);
    EXPECT_EQ(received->data, s.data);
  }
}
}  // namespace tandrik
