// Calls that give up waiting: each runs on a thread of its own, and its
// caller waits for it only so long. roscpp's service calls have no timeout
// of their own, and a finder that stalls (stopped, or stuck) would hold
// every HTTP thread that asks it something.
#ifndef TANDRIK_TUNER_TIMED_CALLS_H
#define TANDRIK_TUNER_TIMED_CALLS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <mutex>

namespace tandrik {

class TimedCalls
{
public:
  // At most `mostRunning` calls run at once, those given up on included.
  explicit TimedCalls(std::size_t mostRunning);
  // Waits for the calls still running (ros::shutdown ends a service call).
  ~TimedCalls();
  TimedCalls(const TimedCalls&) = delete;
  TimedCalls& operator=(const TimedCalls&) = delete;

  enum class Outcome
  {
    Done,      // `call` returned, or threw: run() throws it on
    TimedOut,  // still running after `timeout`: it goes on, and what it gives is dropped
    Busy,      // `mostRunning` calls are running still: `call` was not started
  };
  // Runs `call` and waits up to `timeout` for it. What it writes must
  // outlive it: it may end after run() returns.
  Outcome run(std::function<void()> call, std::chrono::milliseconds timeout);

private:
  const std::size_t mostRunning_;
  std::mutex mutex_;
  std::list<std::shared_future<void>> running_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_TIMED_CALLS_H
