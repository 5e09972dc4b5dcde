// Frames handed from the node to its window helper through shared memory:
// three slots, one written by the node, one read by the helper, and one
// between them, so that neither ever waits for the other and the helper
// always takes the newest frame.
#ifndef TANDRIK_FRAME_EXCHANGE_H
#define TANDRIK_FRAME_EXCHANGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

struct FrameExchange
{
  static constexpr std::uint32_t SLOTS = 3;
  // Set in `middle` when the slot there holds a frame the reader has not
  // taken yet.
  static constexpr std::uint32_t FRESH = 4;

  struct Slot
  {
    std::int32_t rows;
    std::int32_t cols;
  };

  std::atomic<std::uint32_t> middle;
  std::uint64_t capacity;  // bytes of pixels a slot holds
  Slot slots[SLOTS];

  // The whole mapping: this header, then the slots' pixels.
  static std::size_t mappingSize(std::uint64_t capacity);

  // The pixels of slot `index`, and the slot as an 8-bit three-channel
  // image of `rows` x `cols`.
  unsigned char* pixels(std::uint32_t index);
  cv::Mat image(std::uint32_t index, int rows, int cols);

  // Lays out a new exchange in `memory`; the writer starts with slot 0,
  // the reader with slot 2.
  static FrameExchange* create(void* memory, std::uint64_t capacity);

  // The writer: publishes slot `written` and returns the slot to write next.
  std::uint32_t publish(std::uint32_t written);

  // The reader: when a fresh frame waits, swaps it for `reading` and
  // returns true; `reading` is then that frame's slot.
  bool take(std::uint32_t& reading);
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the exchange's index is shared between processes");

#endif  // TANDRIK_FRAME_EXCHANGE_H
