// One change at a time (see change_turn.h).
#include "tuner/change_turn.h"

namespace tandrik {

ChangeTurn::ChangeTurn(std::size_t mostWaiting) : mostWaiting_(mostWaiting)
{
}

ChangeTurn::Take ChangeTurn::take(std::chrono::steady_clock::time_point until)
{
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_ && waiting_ >= mostWaiting_)
    return Take::TooMany;
  ++waiting_;
  const bool free = freed_.wait_until(lock, until, [this] { return !held_; });
  --waiting_;
  if (!free)
    return Take::TimedOut;
  held_ = true;
  return Take::Taken;
}

void ChangeTurn::giveBack()
{
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  // Every waiter: the one that takes it, and waitUntilFree.
  freed_.notify_all();
}

void ChangeTurn::waitUntilFree()
{
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return !held_; });
}

}  // namespace tandrik
