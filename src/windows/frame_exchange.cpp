// The shared frames between the node and its window helper (see
// frame_exchange.h).
#include "windows/frame_exchange.h"

#include <new>

namespace tandrik {

namespace {

constexpr std::size_t PIXELS_ALIGNMENT = 64;

std::size_t headerSize()
{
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
  return cv::Mat(rows, cols, CV_8UC3, pixels(index));
}

FrameExchange* FrameExchange::create(void* memory, std::uint64_t capacity)
{
  auto* exchange = new (memory) FrameExchange;
  exchange->state.store(1);
  exchange->capacity = capacity;
  for (Slot& slot : exchange->slots)
    slot = Slot{0, 0};
  return exchange;
}

std::uint32_t FrameExchange::claim()
{
  std::uint32_t s = state.load(std::memory_order_acquire);
  // Only the reader changes its slot, and only while a frame is fresh: once
  // FRESH is clear the other slot is the writer's until it publishes.
  while ((s & FRESH) != 0 &&
         !state.compare_exchange_weak(s, s & ~FRESH, std::memory_order_acq_rel))
  {
  }
  return 1 - (s & READER_SLOT);
}

void FrameExchange::publish(std::uint32_t written)
{
  state.store((1 - written) | FRESH, std::memory_order_release);
}

bool FrameExchange::take(std::uint32_t& reading)
{
  std::uint32_t s = state.load(std::memory_order_acquire);
  if ((s & FRESH) == 0)
    return false;
  const std::uint32_t fresh = 1 - (s & READER_SLOT);
  // Fails only when the writer has just withdrawn the frame to draw over it.
  if (!state.compare_exchange_strong(s, fresh, std::memory_order_acq_rel))
    return false;
  reading = fresh;
  return true;
}
}  // namespace tandrik
