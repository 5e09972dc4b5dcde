/*
 * Shows the annotated frame in HighGUI windows, but only once an X display has answered a probe.
 * show() asks wanted() itself, so the probe comes before any window whichever the caller uses
 * first, and its answer is kept until enable() is called again.
 */
#include "display.h"

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <opencv2/highgui.hpp>
#include <ros/console.h>

namespace {

const char WINDOW[] = "Image window";
const char COLOR_FILTER_WINDOW[] = "ColorFilter";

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

}  // namespace

void Windows::enable(bool enabled)
{
  // Enabling again drops the earlier answer, so the next wanted() probes, and may warn, afresh.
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
  return state_ == State::On;
}

void Windows::show(const cv::Mat& annotated)
{
  if (!wanted())
    return;
  cv::namedWindow(COLOR_FILTER_WINDOW, cv::WINDOW_AUTOSIZE);
  cv::namedWindow(WINDOW, cv::WINDOW_AUTOSIZE);
  cv::imshow(WINDOW, annotated);
  // HighGUI paints and handles window events inside waitKey; without it the frame would not
  // appear.
  cv::waitKey(3);
}
