#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "task_threads.h"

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
