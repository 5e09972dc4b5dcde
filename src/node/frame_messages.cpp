// The pool of messages that received frames are read into (see
// frame_messages.h).
#include "node/frame_messages.h"

#include <atomic>

#include <boost/make_shared.hpp>

namespace tandrik {

FrameMessagePool::FrameMessagePool(std::size_t keptAtMost) : capacity(keptAtMost)
{
  kept.reserve(capacity);
}

sensor_msgs::ImagePtr FrameMessagePool::take()
{
  std::lock_guard<std::mutex> lock(mutex);
  for (const sensor_msgs::ImagePtr& message : kept)
  {
    // Only the pool hands out copies of the pointer, and only under the
    // lock: a count of one means no other holder is left and none can
    // appear. The fence orders the last holder's reads of the message
    // before the writes of the frame read into it next.
    if (message.use_count() == 1)
    {
      std::atomic_thread_fence(std::memory_order_acquire);
      return message;
    }
  }
  sensor_msgs::ImagePtr message = boost::make_shared<sensor_msgs::Image>();
  if (kept.size() < capacity)
    kept.push_back(message);
  return message;
}
}  // namespace tandrik
