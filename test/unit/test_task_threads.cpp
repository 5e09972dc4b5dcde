#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "detection/task_threads.h"

namespace tandrik {

namespace {

// Restores the library's thread count a test changes.
struct LibraryThreads
{
  explicit LibraryThreads(int n) : before(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~LibraryThreads() { cv::setNumThreads(before); }
  const int before;
};

}  // namespace

TEST(TaskThreads, EveryTaskRunsOnceWhateverTheThreadsAndTheCount)
{
  TaskThreads threads;
  for (const int libraryThreads : {1, 2, 4})
  {
    const LibraryThreads set(libraryThreads);
    for (const int count : {0, 1, 2, 3, 17, 1000})
    {
      // Run after run on the same threads, some of which may wake only
      // after the caller has taken every task.
      for (int round = 0; round < 20; ++round)
      {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        threads.run(count, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1)
              << "task " << i << " of " << count << ", " << libraryThreads << " threads";
      }
    }
  }
}

namespace {

// A clock the tests move by hand, so that whether runs follow each other
// closely is theirs to say, not the machine's.
std::chrono::steady_clock::time_point testTime;

std::chrono::steady_clock::time_point readTestTime()
{
  return testTime;
}

// Runs 16 tasks on `threads`, each of which, once a task has started on
// another thread than the caller's, goes on at once; until then it waits
// up to `patience` for one. Returns the threads that ran them.
std::set<std::thread::id> runAwaitingAHelper(TaskThreads& threads, std::chrono::milliseconds patience)
{
  std::mutex mutex;
  std::condition_variable helped;
  std::set<std::thread::id> ranOn;
  const std::thread::id caller = std::this_thread::get_id();
  threads.run(16,
              [&](int)
              {
                std::unique_lock<std::mutex> lock(mutex);
                ranOn.insert(std::this_thread::get_id());
                if (std::this_thread::get_id() != caller)
                  helped.notify_all();
                helped.wait_for(lock, patience, [&] { return ranOn.size() > 1; });
              });
  return ranOn;
}

// Long enough that only a helper that never comes makes a run wait it out.
constexpr std::chrono::milliseconds HELPER_PATIENCE(10000);
// Short enough that a run without helpers stays short.
constexpr std::chrono::milliseconds NO_HELPER_PATIENCE(1);

}  // namespace

TEST(TaskThreads, WorkThatComesAloneIsRunByTheCallerAlone)
{
  const LibraryThreads set(4);
  TaskThreads threads(readTestTime);
  for (int round = 0; round < 3; ++round)
  {
    testTime += std::chrono::milliseconds(20);
    EXPECT_EQ(runAwaitingAHelper(threads, NO_HELPER_PATIENCE),
              std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST(TaskThreads, WorkThatComesBackToBackIsShared)
{
  const LibraryThreads set(2);
  TaskThreads threads(readTestTime);
  runAwaitingAHelper(threads, NO_HELPER_PATIENCE);
  EXPECT_EQ(runAwaitingAHelper(threads, HELPER_PATIENCE).size(), 2u);
}

TEST(TaskThreads, WorkThatMayNotBeSharedIsRunByTheCallerAloneUntilItMayAgain)
{
  const LibraryThreads set(2);
  TaskThreads threads(readTestTime);
  threads.allowSharing(false);
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(runAwaitingAHelper(threads, NO_HELPER_PATIENCE),
              std::set<std::thread::id>{std::this_thread::get_id()});
  threads.allowSharing(true);
  EXPECT_EQ(runAwaitingAHelper(threads, HELPER_PATIENCE).size(), 2u);
}

// A task's own run (a plane's bands within the run over the planes): its
// tasks are shared with the threads that have nothing else to do, each
// task of each run runs once however many such runs there are, and a task
// that throws is reported by its run and then by the run it is within.
TEST(TaskThreads, RunsWithinTasksAreSharedAndRunEachTaskOnce)
{
  const LibraryThreads set(4);
  TaskThreads threads(readTestTime);
  threads.run(1, [](int) {});  // so that the runs below follow one closely
  std::set<std::thread::id> ranOn;
  threads.run(1, [&](int) { ranOn = runAwaitingAHelper(threads, HELPER_PATIENCE); });
  EXPECT_GE(ranOn.size(), 2u) << "a run within the one task of a run is shared";

  constexpr int INNER = 50;
  for (const int outer : {2, 3, 7})
  {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(outer * INNER));
    threads.run(outer,
                [&](int o)
                { threads.run(INNER, [&](int i) { runs[static_cast<size_t>(o * INNER + i)].fetch_add(1); }); });
    for (int i = 0; i < outer * INNER; ++i)
      ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1)
          << "task " << i % INNER << " of the run within task " << i / INNER << " of " << outer;
  }

  std::atomic<int> caughtWithin{0};
  EXPECT_THROW(threads.run(3,
                           [&](int o)
                           {
                             try
                             {
                               threads.run(INNER,
                                           [&](int i)
                                           {
                                             if (o == 1 && i == 7)
                                               throw std::runtime_error("task failed");
                                           });
                             }
                             catch (const std::runtime_error&)
                             {
                               caughtWithin.fetch_add(1);
                               throw;
                             }
                           }),
               std::runtime_error);
  EXPECT_EQ(caughtWithin.load(), 1);
}

TEST(TaskThreads, ATaskThatThrowsIsReportedAfterAllHaveRunAndTheThreadsGoOn)
{
  const LibraryThreads set(2);
  TaskThreads threads;
  for (const int thrower : {0, 7, 15})
  {
    std::atomic<int> ran{0};
    EXPECT_THROW(threads.run(16,
                             [&](int i)
                             {
                               ran.fetch_add(1);
                               if (i == thrower)
                                 throw std::runtime_error("task failed");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 16) << "the other tasks still run";
  }
  std::atomic<int> ran{0};
  threads.run(16, [&](int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 16);
}
}  // namespace tandrik
