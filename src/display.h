// The node's windows: "Image window" with the annotated frame and
// "ColorFilter", left empty.
#ifndef TANDRIK_DISPLAY_H
#define TANDRIK_DISPLAY_H

#include <opencv2/core.hpp>

class Windows
{
public:
  // `enabled` false: never open a window, and never probe for a display.
  void enable(bool enabled);

  // True while frames should be drawn for the windows. The first call
  // probes the display and, when there is none, logs one warning; OpenCV's
  // windows would abort the whole process without one.
  bool wanted();

  // Shows the annotated frame; both windows open with the first one.
  void show(const cv::Mat& annotated);

private:
  enum class State
  {
    Unprobed,
    Off,
    On,
  };
  State state_ = State::Unprobed;
};

#endif  // TANDRIK_DISPLAY_H
