// The finder's colour classes in force as the tuner knows them: from the
// finder's announcements on its latched topic, and from each change it
// answers as taken. The finder announces a change before it answers, but
// the two come on connections of their own, so an announcement sent before
// the change may arrive after its answer. After a change is taken, the
// announcements that differ from it are passed over until it comes itself;
// should it not come within `patience` (a newer one took its place in the
// subscriber's queue), the newest passed over is in force.
#ifndef TANDRIK_TUNER_ANNOUNCED_CLASSES_H
#define TANDRIK_TUNER_ANNOUNCED_CLASSES_H

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "tuner/class_ranges.h"

namespace tandrik {

class AnnouncedClasses
{
public:
  using Clock = std::chrono::steady_clock;
  explicit AnnouncedClasses(Clock::duration patience);

  // The classes the finder announced, received `at`.
  void announced(const std::vector<ClassRanges>& classes, Clock::time_point at);
  // The classes of a change the finder answered as taken, `at`.
  void taken(const std::vector<ClassRanges>& classes, Clock::time_point at);
  // The classes in force `at`; false while none were announced or taken.
  bool inForce(std::vector<ClassRanges>& classes, Clock::time_point at) const;

private:
  bool awaitingAt(Clock::time_point at) const;

  const Clock::duration patience_;
  mutable std::mutex mutex_;
  bool known_ = false;
  std::vector<ClassRanges> classes_;
  std::vector<ClassRanges> lastAnnounced_;
  // The change taken whose announcement has not come yet, since when, and
  // the newest announcement passed over meanwhile.
  std::optional<std::vector<ClassRanges>> awaited_;
  Clock::time_point takenAt_;
  std::optional<std::vector<ClassRanges>> passedOver_;
};

// Whether `a` and `b` are the same classes in the same order, an empty
// saturation or value range the same as [0, 255].
bool sameClasses(const std::vector<ClassRanges>& a, const std::vector<ClassRanges>& b);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_ANNOUNCED_CLASSES_H
