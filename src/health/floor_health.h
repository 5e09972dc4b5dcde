// What keeps the floor output from placing markers, for /diagnostics to
// tell: set by the floor output as a calibration comes, read by the
// status once a period; no ROS here.
#ifndef TANDRIK_FLOOR_HEALTH_H
#define TANDRIK_FLOOR_HEALTH_H

#include <mutex>
#include <string>
#include <utility>

namespace tandrik {

class FloorHealth
{
public:
  // Why the camera's newest calibration cannot be used; empty when it can,
  // or when none is used.
  void calibrationProblem(std::string problem)
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    calibrationProblem_ = std::move(problem);
  }
  std::string calibrationProblem() const
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calibrationProblem_;
  }

private:
  mutable std::mutex mutex_;
  std::string calibrationProblem_;
};

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_HEALTH_H
