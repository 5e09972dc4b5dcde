// One change at a time: the turn a change takes before it is asked, and
// gives back once its call has ended, from whichever thread ends it. A call
// given up on goes on, on a thread of its own, after its request has been
// answered: the turn is that thread's to give back, so the next change is
// never asked beside it. A few changes wait for the turn; one more is
// refused at once, so that a finder that does not answer holds no more than
// a few of the HTTP server's threads.
#ifndef TANDRIK_TUNER_CHANGE_TURN_H
#define TANDRIK_TUNER_CHANGE_TURN_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tandrik {

class ChangeTurn
{
public:
  // At most `mostWaiting` wait for the turn at once.
  explicit ChangeTurn(std::size_t mostWaiting);
  ChangeTurn(const ChangeTurn&) = delete;
  ChangeTurn& operator=(const ChangeTurn&) = delete;

  enum class Take
  {
    Taken,     // the caller holds the turn until it gives it back
    TimedOut,  // still held at `until`
    TooMany,   // `mostWaiting` wait already: not waited for
  };
  Take take(std::chrono::steady_clock::time_point until);
  std::size_t mostWaiting() const { return mostWaiting_; }
  // Called once for each Taken, from any thread.
  void giveBack();
  // Returns once nobody holds the turn: a call still running has ended.
  void waitUntilFree();

private:
  const std::size_t mostWaiting_;
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_CHANGE_TURN_H
