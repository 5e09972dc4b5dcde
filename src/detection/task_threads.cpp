// The finder's own threads and the sharing out of a run of tasks among them
// (see task_threads.h).
#include "detection/task_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include <opencv2/core/utility.hpp>
#ifdef __linux__
#include <pthread.h>
#endif

namespace tandrik {

struct TaskThreads::Job
{
  Job(int taskCount, const std::function<void(int)>& taskToRun) : count(taskCount), task(taskToRun) {}

  const int count;
  // Only called for a task taken while tasks were left, which the caller
  // waits for: it outlives every call.
  const std::function<void(int)>& task;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex errorMutex;
  std::exception_ptr error;
};

namespace {

// The threads whose tasks this thread is running, if any: a run made by one
// of their tasks is made within the run it is of.
thread_local const TaskThreads* runningTasksOf = nullptr;

struct RunningTasksOf
{
  explicit RunningTasksOf(const TaskThreads* threads) : before(runningTasksOf) { runningTasksOf = threads; }
  ~RunningTasksOf() { runningTasksOf = before; }
  RunningTasksOf(const RunningTasksOf&) = delete;
  RunningTasksOf& operator=(const RunningTasksOf&) = delete;
  const TaskThreads* const before;
};

// Runs closer together than this are shared out.
constexpr std::chrono::milliseconds BACK_TO_BACK(1);

// Marks the end of a run however it ends.
struct RunEnd
{
  ~RunEnd() { end = now(); }
  TaskThreads::Clock now;
  std::chrono::steady_clock::time_point& end;
};

// Marks the runs within a run over however it ends, so that no thread
// spins for them after it.
struct RunsWithinEnd
{
  ~RunsWithinEnd() { runsWithin = false; }
  std::atomic<bool>& runsWithin;
};

// How long a thread spins for what comes within microseconds before it
// sleeps: about what waking it again would take.
constexpr std::chrono::microseconds SPIN(50);

// Spins until done() or SPIN has passed; whether done() came true.
template <typename Done>
bool spinUntil(const Done& done)
{
  const auto until = std::chrono::steady_clock::now() + SPIN;
  while (!done())
  {
    if (std::chrono::steady_clock::now() > until)
      return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  return true;
}

}  // namespace

TaskThreads::~TaskThreads()
{
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads)
    thread.join();
}

// Takes tasks until none are left; true if it ran the job's last.
bool TaskThreads::work(Job& job)
{
  int ran = 0;
  for (int i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1))
  {
    try
    {
      job.task(i);
    }
    catch (...)
    {
      const std::lock_guard<std::mutex> lock(job.errorMutex);
      if (!job.error)
        job.error = std::current_exception();
    }
    ++ran;
  }
  return ran > 0 && job.done.fetch_add(ran) + ran == job.count;
}

std::shared_ptr<TaskThreads::Job> TaskThreads::jobWithTasksLeft() const
{
  for (const std::shared_ptr<Job>& job : offered)
    if (job->next.load() < job->count)
      return job;
  return nullptr;
}

void TaskThreads::serve()
{
  runningTasksOf = this;
  std::unique_lock<std::mutex> lock(mutex);
  bool spun = false;  // since the last task or wake
  for (;;)
  {
    if (stopping)
      return;
    if (std::shared_ptr<Job> job = jobWithTasksLeft())
    {
      lock.unlock();
      const bool last = work(*job);
      lock.lock();
      if (last)
        finished.notify_all();
      spun = false;
      continue;
    }
    // Within a run whose tasks make runs of their own, the next of those
    // comes in microseconds: a thread that slept would take longer to wake.
    // Whatever came meanwhile is looked for again with the mutex held.
    if (!spun && runsWithin.load() && startSpinning())
    {
      const std::uint64_t seen = offers.load();
      lock.unlock();
      spinUntil([&] { return offers.load() != seen || !runsWithin.load(); });
      lock.lock();
      --spinning;
      spun = true;
      continue;
    }
    sleep(lock);
    spun = false;
  }
}

bool TaskThreads::startSpinning()
{
  if (spinning >= spinWanted)
    return false;
  ++spinning;
  return true;
}

void TaskThreads::sleep(std::unique_lock<std::mutex>& lock)
{
  // A wake is owed to a thread that was asleep when it was given: the
  // predicate keeps a spurious wake from taking the place of one.
  ++sleeping;
  wake.wait(lock, [&] { return stopping || wakesOwed > 0; });
  --sleeping;
  if (wakesOwed > 0)
    --wakesOwed;
}

void TaskThreads::run(int count, const std::function<void(int)>& task)
{
  if (runningTasksOf == this)
  {
    runWithin(count, task);
    return;
  }
  const RunningTasksOf running(this);
  const RunEnd runEnd{clockNow, lastRunEnd};
  const RunsWithinEnd runsWithinEnd{runsWithin};
  const bool backToBack = clockNow() - lastRunEnd < BACK_TO_BACK;
  sharing = sharingAllowed && backToBack;
  const int helpers = sharing ? std::min(count, cv::getNumThreads()) - 1 : 0;
  const auto job = std::make_shared<Job>(count, task);
  if (helpers > 0)
    offer(job, helpers);
  work(*job);
  // The runs within this one's tasks are over once its tasks are: while
  // the helpers finish theirs, the caller takes the tasks of those runs.
  if (helpers > 0)
    awaitAll(job, true);
  if (job->error)
    std::rethrow_exception(job->error);
}

void TaskThreads::runWithin(int count, const std::function<void(int)>& task)
{
  const int helpers = sharing ? std::min(count, cv::getNumThreads()) - 1 : 0;
  const auto job = std::make_shared<Job>(count, task);
  if (helpers > 0)
  {
    runsWithin = true;
    offer(job, helpers);
  }
  work(*job);
  // The task that made this run goes on as soon as it is through: the
  // caller takes nothing else meanwhile.
  if (helpers > 0)
    awaitAll(job, false);
  if (job->error)
    std::rethrow_exception(job->error);
}

void TaskThreads::awaitAll(const std::shared_ptr<Job>& job, bool help)
{
  std::unique_lock<std::mutex> lock(mutex);
  const auto over = [&] { return job->done.load() == job->count; };
  while (!over())
  {
    if (!help)
    {
      // Its last tasks are running: they take microseconds.
      lock.unlock();
      spinUntil(over);
      lock.lock();
      finished.wait(lock, over);
      break;
    }
    if (const std::shared_ptr<Job> other = jobWithTasksLeft())
    {
      lock.unlock();
      const bool last = work(*other);
      lock.lock();
      if (last)
        finished.notify_all();
      continue;
    }
    ++callersHelping;
    finished.wait(lock, [&] { return over() || jobWithTasksLeft() != nullptr; });
    --callersHelping;
  }
  offered.erase(std::find(offered.begin(), offered.end(), job));
}

void TaskThreads::offer(const std::shared_ptr<Job>& job, int helpers)
{
  bool callersWaiting = false;
  int toWake = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    try
    {
      while (threads.size() < static_cast<size_t>(helpers))
      {
        threads.emplace_back([this] { serve(); });
#ifdef __linux__
        pthread_setname_np(threads.back().native_handle(), "tandrik_tasks");
#endif
      }
    }
    catch (const std::system_error&)
    {
      // No more threads to be had: the work is shared among those there
      // are, or done by the caller alone.
    }
    offered.push_back(job);
    ++offers;
    callersWaiting = callersHelping > 0;
    // The threads spinning take the job as they see it; of the rest, only
    // as many are woken as it has tasks to spare.
    if (runsWithin.load())
      spinWanted = helpers;
    const int asleep = sleeping - wakesOwed;
    toWake = std::max(0, std::min(helpers - spinning, asleep));
    wakesOwed += toWake;
  }
  for (int i = 0; i < toWake; ++i)
    wake.notify_one();
  if (callersWaiting)
    finished.notify_all();
}

void runTasks(TaskThreads* threads, int count, const std::function<void(int)>& task)
{
  if (threads != nullptr)
  {
    threads->run(count, task);
    return;
  }
  cv::parallel_for_(
      cv::Range(0, count),
      [&](const cv::Range& range)
      {
        for (int i = range.start; i < range.end; ++i)
          task(i);
      },
      count);
}
}  // namespace tandrik
