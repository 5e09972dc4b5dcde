// When the finder's health turns from OK: the limits that the settings read
// from parameters and the health counters apply, apart from the counters so
// that the settings need nothing else of them.
#ifndef TANDRIK_HEALTH_LIMITS_H
#define TANDRIK_HEALTH_LIMITS_H

namespace tandrik {

struct HealthLimits
{
  // Seconds between statuses.
  double period = 1.0;
  // WARN when the camera's frames are answered at a rate more than this
  // share below the camera's own (frames lost on the way).
  double rateTolerance = 0.1;
  // ERROR when no frame has been answered for this long, in seconds.
  double stallSeconds = 2.0;
};

}  // namespace tandrik

#endif  // TANDRIK_HEALTH_LIMITS_H
