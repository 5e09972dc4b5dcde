/*
 * Swaps slot numbers through one atomic word, so writer, reader and middle hold three different
 * slots as long as each side passes back the number it last got.
 */
#include "frame_exchange.h"

#include <new>

namespace {

constexpr std::size_t PIXELS_ALIGNMENT = 64;

std::size_t headerSize()
{
  // Rounds up to a multiple of 64: 65 bytes would take 128.
  return (sizeof(FrameExchange) + PIXELS_ALIGNMENT - 1) / PIXELS_ALIGNMENT * PIXELS_ALIGNMENT;
}

}  // namespace

std::size_t FrameExchange::mappingSize(std::uint64_t capacity)
{
  return headerSize() + SLOTS * capacity;
}

unsigned char* FrameExchange::pixels(std::uint32_t index)
{
  return reinterpret_cast<unsigned char*>(this) + headerSize() + index * capacity;
}

cv::Mat FrameExchange::image(std::uint32_t index, int rows, int cols)
{
  // The Mat borrows the slot's memory; rows * cols * 3 must fit in capacity.
  return cv::Mat(rows, cols, CV_8UC3, pixels(index));
}

FrameExchange* FrameExchange::create(void* memory, std::uint64_t capacity)
{
  auto* exchange = new (memory) FrameExchange;
  // Slot 1 without FRESH: take() returns false until the first publish().
  exchange->middle.store(1);
  exchange->capacity = capacity;
  for (Slot& slot : exchange->slots)
    slot = Slot{0, 0};
  return exchange;
}

std::uint32_t FrameExchange::publish(std::uint32_t written)
{
  // With 1 in the middle, publish(0) stores 4 and returns 1.
  return middle.exchange(written | FRESH, std::memory_order_acq_rel) & ~FRESH;
}

bool FrameExchange::take(std::uint32_t& reading)
{
  if ((middle.load(std::memory_order_acquire) & FRESH) == 0)
    return false;
  // Only this exchange clears FRESH, so a publish() since the load just yields a newer frame.
  reading = middle.exchange(reading, std::memory_order_acq_rel) & ~FRESH;
  return true;
}
