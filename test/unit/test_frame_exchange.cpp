#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "windows/frame_exchange.h"

namespace tandrik {

namespace {

constexpr std::uint64_t CAPACITY = 4096;

struct Mapping
{
  std::vector<std::uint64_t> memory =
      std::vector<std::uint64_t>(FrameExchange::mappingSize(CAPACITY) / 8 + 1);
  FrameExchange* exchange = FrameExchange::create(memory.data(), CAPACITY);
};

}  // namespace

TEST(FrameExchange, TheReaderTakesTheNewestFrameAndNeverTheWritersSlot)
{
  Mapping m;
  FrameExchange& x = *m.exchange;
  std::uint32_t reading = 1;
  EXPECT_FALSE(x.take(reading)) << "nothing drawn yet";

  std::uint32_t w = x.claim();
  EXPECT_NE(w, reading);
  x.pixels(w)[0] = 1;
  x.publish(w);
  // Not taken: the next frame withdraws it and is drawn over it.
  w = x.claim();
  EXPECT_NE(w, reading);
  EXPECT_FALSE(x.take(reading)) << "a withdrawn frame is not taken";
  x.pixels(w)[0] = 2;
  x.publish(w);
  ASSERT_TRUE(x.take(reading));
  EXPECT_EQ(x.pixels(reading)[0], 2);
  EXPECT_FALSE(x.take(reading)) << "each frame is taken once";
  // The writer now draws into the slot the reader gave back.
  EXPECT_NE(x.claim(), reading);
}

// Writer and reader at full speed on two threads: every frame the reader
// takes is whole (each frame fills its slot with its own number) and newer
// than the last one it took.
TEST(FrameExchange, FramesTakenWhileBeingWrittenAreWholeAndInOrder)
{
  Mapping m;
  FrameExchange& x = *m.exchange;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t frame = 1; frame <= 20000; ++frame)
    {
      const std::uint32_t w = x.claim();
      for (std::uint64_t i = 0; i < CAPACITY; i += 4)
        std::memcpy(x.pixels(w) + i, &frame, 4);
      x.publish(w);
    }
    done = true;
  });
  std::uint32_t reading = 1;
  std::uint32_t last = 0;
  int taken = 0;
  bool whole = true, ordered = true;
  for (;;)
  {
    const bool finished = done;
    if (!x.take(reading))
    {
      if (finished)
        break;
      continue;
    }
    ++taken;
    std::uint32_t first = 0;
    std::memcpy(&first, x.pixels(reading), 4);
    for (std::uint64_t i = 0; i < CAPACITY; i += 4)
    {
      std::uint32_t value = 0;
      std::memcpy(&value, x.pixels(reading) + i, 4);
      whole = whole && value == first;
    }
    ordered = ordered && first > last;
    last = first;
  }
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ordered);
  EXPECT_GT(taken, 0);
}
}  // namespace tandrik
