#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "detection/task_threads.h"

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

TEST(TaskThreads, WorkThatComesAloneIsRunByTheCallerAlone)
{
  const LibraryThreads set(4);
  TaskThreads threads;
  for (int round = 0; round < 3; ++round)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::mutex mutex;
    std::set<std::thread::id> ranOn;
    threads.run(64,
                [&](int)
                {
                  const std::lock_guard<std::mutex> lock(mutex);
                  ranOn.insert(std::this_thread::get_id());
                });
    EXPECT_EQ(ranOn, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

namespace {

// Runs of a few short tasks back to back on `threads`, up to `rounds` of
// them or until two threads have run tasks; the threads that ran them go
// into `ranOn`.
void runBackToBack(TaskThreads& threads, int rounds, std::set<std::thread::id>& ranOn)
{
  std::mutex mutex;
  for (int round = 0; round < rounds && ranOn.size() < 2; ++round)
    threads.run(16,
                [&](int)
                {
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                  const std::lock_guard<std::mutex> lock(mutex);
                  ranOn.insert(std::this_thread::get_id());
                });
}

}  // namespace

TEST(TaskThreads, WorkThatComesBackToBackIsShared)
{
  const LibraryThreads set(2);
  TaskThreads threads;
  std::set<std::thread::id> ranOn;
  runBackToBack(threads, 50, ranOn);
  EXPECT_EQ(ranOn.size(), 2u);
}

TEST(TaskThreads, WorkThatMayNotBeSharedIsRunByTheCallerAloneUntilItMayAgain)
{
  const LibraryThreads set(2);
  TaskThreads threads;
  std::set<std::thread::id> ranOn;
  threads.allowSharing(false);
  runBackToBack(threads, 20, ranOn);
  EXPECT_EQ(ranOn, std::set<std::thread::id>{std::this_thread::get_id()});
  threads.allowSharing(true);
  runBackToBack(threads, 50, ranOn);
  EXPECT_EQ(ranOn.size(), 2u);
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
