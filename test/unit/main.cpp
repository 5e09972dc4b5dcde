// The test programs' entry: GoogleTest's, with each test started from
// OpenCV's random number generator as a fresh process has it.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

// cv::randu and its kin draw from cv::theRNG(), one generator a thread,
// seeded alike in every process: set back before each test, a test's
// random scenes are the same whichever tests its process ran before it
// (ctest runs each test binary in two shards, here and under the emulator), and
// so are the keys of the reference's recorded outcomes.
class FreshGenerator : public testing::EmptyTestEventListener
{
  void OnTestStart(const testing::TestInfo&) override { cv::theRNG() = cv::RNG(); }
};

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshGenerator);
  return RUN_ALL_TESTS();
}
