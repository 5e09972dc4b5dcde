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

void TaskThreads::serve()
{
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;)
  {
    wake.wait(lock, [&] { return stopping || generation != seen; });
    if (stopping)
      return;
    seen = generation;
    const std::shared_ptr<Job> job = current;
    if (!job)
      continue;  // woken after the job was over
    lock.unlock();
    const bool last = work(*job);
    lock.lock();
    if (last)
      finished.notify_all();
  }
}

namespace {

// Runs closer together than this are shared out.
constexpr std::chrono::milliseconds BACK_TO_BACK(1);

// Marks the end of a run however it ends.
struct RunEnd
{
  ~RunEnd() { end = now(); }
  TaskThreads::Clock now;
  std::chrono::steady_clock::time_point& end;
};

}  // namespace

void TaskThreads::run(int count, const std::function<void(int)>& task)
{
  const RunEnd runEnd{clockNow, lastRunEnd};
  const bool backToBack = clockNow() - lastRunEnd < BACK_TO_BACK;
  const int helpers = sharingAllowed && backToBack ? std::min(count, cv::getNumThreads()) - 1 : 0;
  const auto job = std::make_shared<Job>(count, task);
  if (helpers > 0)
    offer(job, helpers);
  work(*job);
  if (helpers > 0)
  {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return job->done.load() == count; });
    current.reset();
  }
  if (job->error)
    std::rethrow_exception(job->error);
}

void TaskThreads::offer(const std::shared_ptr<Job>& job, int helpers)
{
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
    current = job;
    ++generation;
  }
  wake.notify_all();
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
