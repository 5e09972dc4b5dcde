// Threads of one finder's own, among which a frame's work is shared out:
// bands of rows, blobs to follow, planes and the bands of each.
//
// The library's thread pool keeps its threads spinning for a while after
// each piece of work, waiting for the next. Frames from a camera come tens of
// milliseconds apart, so at 30 frames a second that spinning costs more CPU
// than the sharing saves. These threads sleep as soon as there is nothing
// left to take, and the caller never waits for one that has not started:
// the tasks a late thread would have run, the caller runs.
//
// Nor are they woken for work that comes alone: a thread woken after a
// pause takes about as long to start, and reads the frame from another
// core's cache, as the half it takes would have cost the caller. So a run
// that follows the last one by more than a millisecond is run by the caller
// alone; runs that come back to back (the steps of a noisy frame, a backlog
// of frames) are shared.
//
// A task may run tasks of its own (a plane's bands, within a run over the
// planes): they are offered to the threads that are idle, beside what is
// left of the run they are in, as many woken as the run has tasks to spare
// for them (count - 1). Within such a run as many idle threads spin for up to
// 50 microseconds before they sleep: a plane's steps follow each other closer
// than that, and waking a thread takes about as long. The rest sleep: a run
// of two bands wants one helper, not every thread.
#ifndef TANDRIK_TASK_THREADS_H
#define TANDRIK_TASK_THREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tandrik {

class TaskThreads
{
public:
  // What tells the time between runs: the steady clock, but in tests.
  using Clock = std::chrono::steady_clock::time_point (*)();

  explicit TaskThreads(Clock source = std::chrono::steady_clock::now) : clockNow(source) {}
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads();

  // Runs task(0) to task(count - 1), each once, on the calling thread and,
  // when it follows the last run closely, on as many threads of its own as
  // the library is set to use besides it (cv::getNumThreads), started the
  // first time they are wanted. Returns when every task has run; the first
  // exception a task threw is thrown again here, once all have. One run at
  // a time, but for the runs that its tasks make: those are shared when the
  // run they are in is, among the threads that have nothing else to do, up
  // to the library's number.
  void run(int count, const std::function<void(int)>& task);

  // Whether runs may be shared out at all (they may, by default): when not,
  // every task of every run is run by the caller. For the thread that runs.
  void allowSharing(bool allowed) { sharingAllowed = allowed; }

private:
  struct Job;
  void runWithin(int count, const std::function<void(int)>& task);
  // Hands `job` to the threads, starting up to `helpers` of them and
  // waking as many as are asleep, less those spinning.
  void offer(const std::shared_ptr<Job>& job, int helpers);
  // Sleeps till woken for a job, or stopping. With the mutex held.
  void sleep(std::unique_lock<std::mutex>& lock);
  // Whether a thread that has found nothing to take may spin, and then one
  // more of them does. With the mutex held.
  bool startSpinning();
  // Waits until `job` has run every task; `help`ing with the tasks of the
  // runs made within it meanwhile, or not.
  void awaitAll(const std::shared_ptr<Job>& job, bool help);
  // Of the jobs offered, the first with tasks left, or none. With the
  // mutex held.
  std::shared_ptr<Job> jobWithTasksLeft() const;
  void serve();
  static bool work(Job& job);

  std::mutex mutex;
  std::condition_variable wake;      // a new job, or stopping
  std::condition_variable finished;  // a job's last task has run, or a new job for a caller helping
  std::vector<std::shared_ptr<Job>> offered;  // oldest first, till their callers have them back
  int callersHelping = 0;
  int sleeping = 0;    // threads waiting on `wake`
  int wakesOwed = 0;   // threads woken for a job that have not yet come
  int spinning = 0;    // threads spinning for the next run within
  int spinWanted = 0;  // how many may: as many as the last run within wanted
  bool stopping = false;
  std::vector<std::thread> threads;
  Clock clockNow;
  std::chrono::steady_clock::time_point lastRunEnd;
  bool sharingAllowed = true;
  // Whether the run in progress is shared, and so the runs within it;
  // whether one of them has been.
  std::atomic<bool> sharing{false};
  std::atomic<bool> runsWithin{false};
  std::atomic<std::uint64_t> offers{0};  // jobs offered so far
};

// Runs `task` for 0 to count - 1 on `threads`, or without them on the
// library's threads.
void runTasks(TaskThreads* threads, int count, const std::function<void(int)>& task);

}  // namespace tandrik

#endif  // TANDRIK_TASK_THREADS_H
