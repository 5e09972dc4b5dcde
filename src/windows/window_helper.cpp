// tandrik_windows: shows the node's windows in a process of its own, so that
// a display that goes away ends only the showing. The node starts it with
// the shared frames on descriptor 3 and a socket on descriptor 4, on which a
// byte says that a new frame waits; the end of that socket, or the node's
// death, ends the helper.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/highgui.hpp>

#include "settings/help_option.h"
#include "windows/display.h"
#include "windows/frame_exchange.h"

// The window system keeps what it allocates until the process ends.
extern "C" const char* __asan_default_options()
{
  return "detect_leaks=0";
}

namespace tandrik {
namespace {

constexpr int EXCHANGE_FD = 3;
constexpr int WAKE_FD = 4;
// How often the window system is serviced while no frame comes.
constexpr int SERVICE_MS = 15;

FrameExchange* mapExchange()
{
  struct stat info{};
  if (fstat(EXCHANGE_FD, &info) != 0)
    return nullptr;
  void* memory = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE,
                      MAP_SHARED, EXCHANGE_FD, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<FrameExchange*>(memory);
}

// False once the node has closed its end, or is gone.
bool drainWakeUps(int timeoutMs)
{
  pollfd wake{WAKE_FD, POLLIN, 0};
  const int ready = poll(&wake, 1, timeoutMs);
  if (ready < 0)
    return errno == EINTR;
  if (ready == 0)
    return true;
  char bytes[64];
  const ssize_t got = read(WAKE_FD, bytes, sizeof bytes);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

// Below the node's priority, as far as an unprivileged process may go.
constexpr int HELPER_NICENESS = 10;

constexpr const char* USAGE =
    "usage: tandrik_windows NODE_PID  (started by the tandrik node, not by hand)\n"
    "\n"
    "Shows the node's windows, \"Image window\" and \"ColorFilter\", in a process of\n"
    "its own: the node starts it with the shared frames on descriptor 3 and a\n"
    "socket on descriptor 4. To see the annotated frame without the node's\n"
    "windows: rosrun image_view image_view image:=/tandrik/annotated\n";

}  // namespace
}  // namespace tandrik

int main(int argc, char** argv)
{
  using namespace tandrik;
  if (printedUsageIfAsked(argc, argv, USAGE))
    return 0;
  // Whatever way the node ends, this ends with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2 || getppid() != std::atoi(argv[1]))
  {
    std::cerr << "tandrik_windows: not started by the tandrik node, whose process id is its one argument\n"
              << USAGE;
    return 2;
  }
  // Showing yields to answering: on a busy processor the window system's
  // start and its frames wait for the node, not the node for them.
  setpriority(PRIO_PROCESS, 0, HELPER_NICENESS);
  FrameExchange* exchange = mapExchange();
  if (exchange == nullptr)
    return 3;

  bool opened = false;
  std::uint32_t reading = 1;
  while (drainWakeUps(opened ? SERVICE_MS : -1))
  {
    if (exchange->take(reading))
    {
      const FrameExchange::Slot slot = exchange->slots[reading];
      if (!opened)
      {
        cv::namedWindow(COLOR_FILTER_WINDOW, cv::WINDOW_AUTOSIZE);
        cv::namedWindow(WINDOW, cv::WINDOW_AUTOSIZE);
        opened = true;
      }
      cv::imshow(WINDOW, exchange->image(reading, slot.rows, slot.cols));
    }
    if (opened)
      cv::waitKey(1);
  }
  return 0;
}
