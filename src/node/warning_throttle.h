// A warning of one kind at most once a period, for one object: two finders
// in one process (two nodelets in a manager) each warn of their own faults.
// ROS_WARN_THROTTLE keeps its last time in a static of its call site,
// shared by every instance; this keeps it in the instance.
#ifndef TANDRIK_WARNING_THROTTLE_H
#define TANDRIK_WARNING_THROTTLE_H

namespace tandrik {

class WarningThrottle
{
public:
  explicit WarningThrottle(double periodSeconds) : period_(periodSeconds) {}

  // Whether a warning at `nowSeconds` is due, and if so, counts it as given.
  // As ROS_WARN_THROTTLE: the first is, then one a period; and, as there,
  // one at once when the clock went back (a recording played again with its
  // clock, a simulation reset), which would otherwise keep the warning
  // silent until the clock came back to where it was.
  bool due(double nowSeconds)
  {
    if (nowSeconds >= last_ && last_ + period_ > nowSeconds)
      return false;
    last_ = nowSeconds;
    return true;
  }

private:
  double period_;
  double last_ = 0.0;
};

}  // namespace tandrik

#endif  // TANDRIK_WARNING_THROTTLE_H
