// The finder's colour classes in force as the tuner knows them (see
// announced_classes.h).
#include "tuner/announced_classes.h"

#include <algorithm>
#include <cstdint>

namespace tandrik {

namespace {

std::vector<std::int32_t> orWhole(const std::vector<std::int32_t>& range)
{
  return range.empty() ? std::vector<std::int32_t>{0, 255} : range;
}

bool sameClass(const ClassRanges& a, const ClassRanges& b)
{
  return a.name == b.name && a.hue == b.hue && orWhole(a.saturation) == orWhole(b.saturation) &&
         orWhole(a.value) == orWhole(b.value);
}

}  // namespace

bool sameClasses(const std::vector<ClassRanges>& a, const std::vector<ClassRanges>& b)
{
  // The four-iterator form compares lengths too, so a list that only begins like the other is
  // unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameClass);
}

AnnouncedClasses::AnnouncedClasses(Clock::duration patience) : patience_(patience)
{
}

// Reads awaited_ and takenAt_ without locking: callers hold mutex_. The limit is inclusive: with a
// patience of 2 s and a change taken at 10 s, 12 s still waits.
bool AnnouncedClasses::awaitingAt(Clock::time_point at) const
{
  return awaited_ && at - takenAt_ <= patience_;
}

void AnnouncedClasses::announced(const std::vector<ClassRanges>& classes, Clock::time_point at)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  // Kept even when passed over below, so that taken() can recognise an announcement that came
  // before its answer.
  lastAnnounced_ = classes;
  if (awaitingAt(at) && !sameClasses(classes, *awaited_))
  {
    passedOver_ = classes;
    return;
  }
  awaited_.reset();
  passedOver_.reset();
  classes_ = classes;
  known_ = true;
}

void AnnouncedClasses::taken(const std::vector<ClassRanges>& classes, Clock::time_point at)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  classes_ = classes;
  known_ = true;
  // What was passed over for an earlier change must not displace this one when its patience ends.
  passedOver_.reset();
  // Its announcement may have come first: then whatever comes after it is newer.
  if (sameClasses(classes, lastAnnounced_))
  {
    awaited_.reset();
    return;
  }
  awaited_ = classes;
  takenAt_ = at;
}

bool AnnouncedClasses::inForce(std::vector<ClassRanges>& classes, Clock::time_point at) const
{
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!known_)
    return false;
  // A lapsed wait is judged on reading, changing no state; with nothing passed over, the taken
  // classes stay in force.
  classes = awaited_ && !awaitingAt(at) && passedOver_ ? *passedOver_ : classes_;
  return true;
}

}  // namespace tandrik
