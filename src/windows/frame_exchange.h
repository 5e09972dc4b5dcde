// Frames handed from the node to its window helper through shared memory:
// two slots, one held by the helper for showing, the other the node's to
// draw into. Neither ever waits for the other: a frame the helper has not
// taken yet is withdrawn and drawn over by the next, so the helper always
// takes the newest frame. (Two slots rather than three keep a frame's worth
// of memory out of the node.)
#ifndef TANDRIK_FRAME_EXCHANGE_H
#define TANDRIK_FRAME_EXCHANGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace tandrik {

struct FrameExchange
{
  static constexpr std::uint32_t SLOTS = 2;
  // `state`: bit 0 is the slot the reader holds; FRESH is set while the
  // other slot holds a frame the reader has not taken yet.
  static constexpr std::uint32_t READER_SLOT = 1;
  static constexpr std::uint32_t FRESH = 2;

  struct Slot
  {
    std::int32_t rows;
    std::int32_t cols;
  };

  std::atomic<std::uint32_t> state;
  std::uint64_t capacity;  // bytes of pixels a slot holds
  Slot slots[SLOTS];

  // The whole mapping: this header, then the slots' pixels.
  static std::size_t mappingSize(std::uint64_t capacity);

  // The pixels of slot `index`, and the slot as an 8-bit three-channel
  // image of `rows` x `cols`.
  unsigned char* pixels(std::uint32_t index);
  cv::Mat image(std::uint32_t index, int rows, int cols);

  // Lays out a new exchange in `memory`; the reader holds slot 1, empty.
  static FrameExchange* create(void* memory, std::uint64_t capacity);

  // The writer: the slot to draw the next frame into, the one the reader
  // does not hold; a frame still waiting there is withdrawn.
  std::uint32_t claim();
  // The writer: offers slot `written`, drawn since it was claimed.
  void publish(std::uint32_t written);

  // The reader: when a fresh frame waits, takes it (giving back the slot
  // it held) and returns true; `reading` is then that frame's slot.
  bool take(std::uint32_t& reading);
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the exchange's index is shared between processes");

}  // namespace tandrik

#endif  // TANDRIK_FRAME_EXCHANGE_H
