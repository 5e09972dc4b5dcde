#include "display.h"

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <ros/console.h>

namespace {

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

bool windowsOff = false;

}  // namespace

void turnOffWindows()
{
  windowsOff = true;
}

bool windowsAvailable()
{
  if (windowsOff)
    return false;
  static const bool available = [] {
    std::string why;
    const bool ok = probeDisplay(why);
    if (!ok)
      ROS_WARN("No display (%s): running without windows; positions are still "
               "published on pos_points",
               why.c_str());
    return ok;
  }();
  return available;
}
