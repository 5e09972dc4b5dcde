// The messages received frames are read into, kept from frame to frame.
//
// For every frame that comes serialized (over the network, or from a
// publisher in the same process that published it by reference) roscpp makes
// a new message, sizes its pixel vector, which fills megabytes with zeros,
// and copies the pixels over them; a new vector that size may also be mapped
// afresh and fault in page by page. A message taken back once nobody holds
// it any more already owns pixel memory of the right size, so reading the
// next frame into it is the copy alone.
//
// Frames a publisher in the same process hands over as a shared pointer
// never pass through here: roscpp passes that pointer on as it is.
#ifndef TANDRIK_FRAME_MESSAGES_H
#define TANDRIK_FRAME_MESSAGES_H

#include <cstddef>
#include <mutex>
#include <vector>

#include <sensor_msgs/Image.h>

namespace tandrik {

class FrameMessagePool
{
public:
  // Keeps at most `keptAtMost` messages: as many frames as may be held at
  // once (one being answered, one being read) and a spare.
  explicit FrameMessagePool(std::size_t keptAtMost = 3);

  // A message nobody else holds: a kept one that has been let go, else a new
  // one, kept while there is room. Safe to call from several threads.
  sensor_msgs::ImagePtr take();

private:
  std::mutex mutex;
  const std::size_t capacity;
  std::vector<sensor_msgs::ImagePtr> kept;
};

}  // namespace tandrik

#endif  // TANDRIK_FRAME_MESSAGES_H
