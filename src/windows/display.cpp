// The node's side of its windows: finding a display, and starting, feeding
// and ending the helper that shows them (see display.h).
#include "windows/display.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <ros/console.h>

#include "windows/frame_exchange.h"

extern char** environ;

namespace tandrik {

namespace {

const char HELPER[] = "tandrik_windows";
// Descriptors the helper finds the frames and the wake-ups on.
constexpr int HELPER_EXCHANGE_FD = 3;
constexpr int HELPER_WAKE_FD = 4;
// How long a helper that is told to end may take before it is killed.
constexpr int HELPER_END_MS = 500;

// OpenCV's windows go through Qt's X11 (xcb) platform here, so the question
// is whether the X display named by DISPLAY answers.
bool probeDisplay(std::string& why)
{
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
  {
    why = "DISPLAY is not set";
    return false;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr)
  {
    why = std::string("the display \"") + name + "\" cannot be opened";
    return false;
  }
  XCloseDisplay(display);
  return true;
}

std::string directoryOf(const std::string& path)
{
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The helper is installed beside the node, in lib/tandrik; the nodelet's
// library lies one level up, in lib.
std::string helperPath()
{
  std::vector<std::string> candidates;
  Dl_info info{};
  char resolved[PATH_MAX];
  if (dladdr(reinterpret_cast<void*>(&helperPath), &info) != 0 && info.dli_fname != nullptr &&
      realpath(info.dli_fname, resolved) != nullptr)
  {
    candidates.push_back(directoryOf(resolved) + "/" + HELPER);
    candidates.push_back(directoryOf(resolved) + "/tandrik/" + HELPER);
  }
  if (realpath("/proc/self/exe", resolved) != nullptr)
    candidates.push_back(directoryOf(resolved) + "/" + HELPER);
  for (const std::string& candidate : candidates)
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  return std::string();
}

// Above the descriptors the helper expects, so that placing one there never
// overwrites the other.
int movedUp(int fd)
{
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::string describeEnd(int status)
{
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Windows::~Windows()
{
  close();
}

void Windows::enable(bool enabled)
{
  state_ = enabled ? State::Unprobed : State::Off;
}

bool Windows::wanted()
{
  if (state_ == State::Unprobed)
  {
    std::string why;
    state_ = probeDisplay(why) ? State::On : State::Off;
    if (state_ == State::Off)
      ROS_WARN("No display (%s): running without windows; positions are still "
               "published on pos_points",
               why.c_str());
  }
  return state_ == State::On && (exchange_ == nullptr || helperRunning());
}

cv::Mat Windows::canvas(cv::Size size)
{
  const std::uint64_t bytes = static_cast<std::uint64_t>(size.area()) * 3;
  // wanted() has just told the caller whether the helper still runs.
  if (state_ == State::On)
  {
    // A larger frame than the helper was made for: a new helper for it.
    if (exchange_ != nullptr && bytes > exchange_->capacity)
      close();
    std::string why;
    if (exchange_ == nullptr && !startHelper(bytes, why))
      turnOff(why);
  }
  if (state_ == State::On && exchange_ != nullptr)
  {
    writing_ = exchange_->claim();
    return exchange_->image(writing_, size.height, size.width);
  }
  return cv::Mat(size, CV_8UC3);
}

void Windows::show(const cv::Mat& annotated)
{
  if (state_ != State::On || exchange_ == nullptr ||
      annotated.data != exchange_->pixels(writing_))
    return;
  exchange_->slots[writing_] = FrameExchange::Slot{annotated.rows, annotated.cols};
  exchange_->publish(writing_);
  // A full socket means the helper has wake-ups enough; a closed one, that
  // it has ended, which the next frame notices.
  const char wake = 1;
  (void)send(wakeFd_, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Windows::close()
{
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
  wakeFd_ = -1;
  if (helper_ > 0)
  {
    // The end of its socket ends the helper; one that does not end is killed.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < HELPER_END_MS && ended == 0; waited += 10)
    {
      ended = waitpid(helper_, &status, WNOHANG);
      if (ended == 0)
        usleep(10 * 1000);
    }
    if (ended == 0)
    {
      kill(helper_, SIGKILL);
      waitpid(helper_, &status, 0);
    }
  }
  helper_ = -1;
  if (exchange_ != nullptr)
    munmap(exchange_, FrameExchange::mappingSize(exchange_->capacity));
  exchange_ = nullptr;
}

bool Windows::startHelper(std::uint64_t capacity, std::string& why)
{
  const std::string path = helperPath();
  if (path.empty())
  {
    why = std::string("the window helper ") + HELPER + " is not installed beside the node";
    return false;
  }
  const std::size_t mappingSize = FrameExchange::mappingSize(capacity);
  int memory = memfd_create("tandrik-frames", MFD_CLOEXEC);
  int sockets[2] = {-1, -1};
  if (memory < 0 || ftruncate(memory, static_cast<off_t>(mappingSize)) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
  {
    why = std::string("no shared memory for the frames: ") + std::strerror(errno);
    if (memory >= 0)
      ::close(memory);
    return false;
  }
  void* mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  memory = movedUp(memory);
  const int helperEnd = movedUp(sockets[1]);
  wakeFd_ = sockets[0];
  fcntl(wakeFd_, F_SETFL, O_NONBLOCK);

  int spawned = ENOMEM;
  if (mapping != MAP_FAILED)
  {
    exchange_ = FrameExchange::create(mapping, capacity);
    writing_ = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, memory, HELPER_EXCHANGE_FD);
    posix_spawn_file_actions_adddup2(&actions, helperEnd, HELPER_WAKE_FD);
    const std::string parent = std::to_string(getpid());
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()),
                          nullptr};
    spawned = posix_spawn(&helper_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(memory);
  ::close(helperEnd);
  if (spawned != 0)
  {
    why = "the window helper cannot start: " + std::string(std::strerror(spawned));
    helper_ = -1;
    close();
    return false;
  }
  return true;
}

bool Windows::helperRunning()
{
  int status = 0;
  if (helper_ <= 0 || waitpid(helper_, &status, WNOHANG) == 0)
    return helper_ > 0;
  helper_ = -1;
  turnOff("the window helper ended, " + describeEnd(status) +
          "; its display may have gone away");
  return false;
}

void Windows::turnOff(const std::string& why)
{
  if (state_ == State::On)
    ROS_WARN("Windows closed (%s): running without windows; positions are still "
             "published on pos_points",
             why.c_str());
  state_ = State::Off;
  close();
}
}  // namespace tandrik
