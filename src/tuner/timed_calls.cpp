// Calls that give up waiting (see timed_calls.h).
#include "tuner/timed_calls.h"

#include <utility>

namespace tandrik {

TimedCalls::TimedCalls(std::size_t mostRunning) : mostRunning_(mostRunning)
{
}

TimedCalls::~TimedCalls()
{
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_future<void>& call : running_)
    call.wait();
}

TimedCalls::Outcome TimedCalls::run(std::function<void()> call, std::chrono::milliseconds timeout)
{
  std::shared_future<void> started;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.remove_if([](const std::shared_future<void>& running) {
      return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (running_.size() >= mostRunning_)
      return Outcome::Busy;
    // std::async's thread, kept in the list until it ends: the future of
    // one given up on is waited for only here, once it is ready, or at the
    // end.
    started = std::async(std::launch::async, std::move(call)).share();
    running_.push_back(started);
  }
  if (started.wait_for(timeout) != std::future_status::ready)
    return Outcome::TimedOut;
  started.get();
  return Outcome::Done;
}

}  // namespace tandrik
