// The pair's tracker on /diagnostics, counted and summed up (see
// track_health.h).
#include "health/track_health.h"

#include <cmath>

namespace tandrik {

void TrackHealth::tracked(std::uint32_t trackId, double age, bool coasting, bool measured, double innovation,
                          bool rejected)
{
  const std::lock_guard<std::mutex> lock(mutex_);
  latest_.anyFrame = true;
  latest_.trackId = trackId;
  latest_.age = age;
  latest_.coasting = coasting;
  if (!measured)
    return;
  ++measurements_;
  rejected_ += rejected ? 1 : 0;
  // A new track's first measurement has no innovation, nor has one refused
  // before the filter saw it.
  if (std::isfinite(innovation))
  {
    ++innovations_;
    innovationSum_ += innovation;
  }
}

TrackSummary TrackHealth::summarize()
{
  const std::lock_guard<std::mutex> lock(mutex_);
  TrackSummary s = latest_;
  s.measurements = measurements_;
  if (innovations_ > 0)
    s.meanInnovation = innovationSum_ / innovations_;
  if (measurements_ > 0)
    s.rejectedShare = static_cast<double>(rejected_) / measurements_;
  measurements_ = rejected_ = innovations_ = 0;
  innovationSum_ = 0.0;
  return s;
}

}  // namespace tandrik
