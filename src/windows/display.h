// The node's windows: "Image window" with the annotated frame and
// "ColorFilter", left empty. They live in a helper process of the node's
// own, so that a display that goes away, or a window system that fails,
// ends only the showing.
#ifndef TANDRIK_DISPLAY_H
#define TANDRIK_DISPLAY_H

#include <cstdint>
#include <string>

#include <sys/types.h>

#include <opencv2/core.hpp>

namespace tandrik {

struct FrameExchange;

constexpr char WINDOW[] = "Image window";
constexpr char COLOR_FILTER_WINDOW[] = "ColorFilter";

class Windows
{
public:
  Windows() = default;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  ~Windows();

  // `enabled` false: never open a window, and never probe for a display.
  void enable(bool enabled);

  // True while frames should be drawn for the windows. The first call
  // probes the display and, when there is none, logs one warning. When the
  // windows close later (their display went away, the helper ended), one
  // warning says so and this is false from then on.
  bool wanted();

  // An 8-bit three-channel image of `size` to draw the shown frame in: the
  // helper's own memory while it runs, so that show() hands it over without
  // a copy; otherwise an image of its own.
  cv::Mat canvas(cv::Size size);

  // Hands the frame drawn in canvas() to the helper, without waiting for
  // it; the helper shows the newest frame when it falls behind. Both
  // windows open with the first frame.
  void show(const cv::Mat& annotated);

  // Ends the helper.
  void close();

private:
  enum class State
  {
    Unprobed,
    Off,
    On,
  };

  bool startHelper(std::uint64_t capacity, std::string& why);
  bool helperRunning();
  void turnOff(const std::string& why);

  State state_ = State::Unprobed;
  pid_t helper_ = -1;
  int wakeFd_ = -1;
  FrameExchange* exchange_ = nullptr;
  std::uint32_t writing_ = 0;
};

}  // namespace tandrik

#endif  // TANDRIK_DISPLAY_H
