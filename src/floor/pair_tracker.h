// The pair followed through time: a constant-velocity Kalman filter on the
// pair's pose and velocity on the floor, which smooths its measured pose,
// coasts through frames without one, refuses measurements that do not fit
// the track, and gives each track an identity and an age. Time is the
// frames' own stamps, never a clock. Floor frame metres and radians
// (REP 103: counter-clockwise yaw).
#ifndef TANDRIK_PAIR_TRACKER_H
#define TANDRIK_PAIR_TRACKER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <opencv2/core/matx.hpp>

#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"

namespace tandrik {

struct TrackerSettings
{
  // The white-noise acceleration that the constant-velocity model allows:
  // the velocity wanders by about sigma * sqrt(t) in t seconds. Measured on
  // a small robot's slalom (a figure eight 2 m by 1 m at 0.4 to 0.85 m/s,
  // turning at up to 1.7 rad/s) seen at 15 to 60 frames a second with 1 to
  // 5 mm of noise on each marker: the smallest values that keep the
  // filtered pose consistent (over 99 % of frames inside its 99.7 %
  // ellipsoid, under 0.1 % gated out) with the slalom driven half as fast
  // again. Smaller ones smooth more but lag, and then refuse, a robot that
  // turns faster (with 0.3 and 1.0 the pose falls 14 mm behind there, not 2).
  double accelSigma = 0.5;     // m/s^2, each of x and y
  double yawAccelSigma = 2.0;  // rad/s^2
  // Largest normalised innovation squared accepted: chi-square's 99 % for
  // three degrees of freedom.
  double gate = 11.34;
  // Seconds without an accepted measurement after which the track is lost.
  double coast = 0.5;
  // The markers' distance apart (m); above 0, a pair measured more than 3
  // of its standard deviations from it is refused. 0: unknown.
  double markerSpacing = 0.0;
  // What a new track, started from a pose alone, allows its velocity: about
  // the speeds of a small robot (m/s, rad/s).
  double startSpeedSigma = 1.0;
  double startYawRateSigma = 2.0;
};

// The tracker's account of one frame.
struct TrackFrame
{
  std::uint32_t trackId = 0;  // 0: no track (and nothing below but the counts holds)
  double age = 0.0;           // seconds since the track began
  bool coasting = false;      // the track lives on without a measurement this frame
  double sinceMeasured = 0.0; // seconds since the last measurement used
  double innovation = std::numeric_limits<double>::quiet_NaN();  // NIS, NaN when none
  bool rejected = false;      // this frame's measurement was refused
  std::uint32_t rejectedTotal = 0;

  PairPose pose;                // filtered, theta in (-pi, pi]
  cv::Matx33d poseCovariance;   // over (x, y, theta)
  cv::Vec3d twist;              // (forward, left, yaw rate) in the pair's own frame
  cv::Matx33d twistCovariance;  // over the twist

  bool tracking() const { return trackId != 0; }
};

// A track's pose predicted to a frame, before that frame's measurement.
struct TrackPrediction
{
  PairPose pose;              // theta in (-pi, pi]
  cv::Matx33d poseCovariance; // over (x, y, theta)
};

class PairTracker
{
public:
  explicit PairTracker(const TrackerSettings& settings = TrackerSettings());

  // One frame at `stamp` (seconds, the frame's own stamp), with the pair's
  // measurement when both markers were placed. Empty if `stamp` is not
  // after the previous frame's: that frame is refused and nothing changes.
  // A measurement with a number that is not finite is refused as the gate
  // refuses one.
  std::optional<TrackFrame> frame(double stamp, const std::optional<PairMeasurement>& measurement);

  // Whether frame() takes a frame at `stamp`: one after the previous frame's.
  bool accepts(double stamp) const { return std::isfinite(stamp) && (!anyFrame_ || stamp > lastStamp_); }

  // The pose and its covariance that frame(stamp, nothing) would give,
  // computed without changing the tracker: empty when there is no track
  // then (none now, or lost by `stamp`) or `stamp` is not accepted.
  std::optional<TrackPrediction> predicted(double stamp) const;

  // Whether `stamp` is before the last frame's by OUT_OF_ORDER_AT_MOST or
  // the coasting time, the shorter, or more: time that went back (a
  // recording played again, a camera restarted), to restart for, rather
  // than a frame that came out of order, which frame() refuses while the
  // track goes on. Bounded apart from the coasting time, which has no upper
  // limit: a recording looped shorter than it begins again.
  static constexpr double OUT_OF_ORDER_AT_MOST = 0.25;
  bool timeWentBack(double stamp) const
  {
    return anyFrame_ && stamp < lastStamp_ &&
           lastStamp_ - stamp >= std::min(settings_.coast, OUT_OF_ORDER_AT_MOST);
  }

  // Ends the track, if any, and forgets the last frame's stamp: for time
  // that went back (a recording played again, a simulation reset) or a new
  // way of placing the pair. The ids go on and the refusals stay counted,
  // so the next measurement begins a track with the next id.
  void restart();

private:
  using State = cv::Vec<double, 6>;  // x, y, theta, vx, vy, omega in the floor frame
  using Covariance = cv::Matx<double, 6, 6>;

  void predict(double dt);
  void start(double stamp, const PairMeasurement& measurement);
  // Corrects the track with `measurement` unless it is refused; its NIS in
  // `nis`.
  bool correct(const PairMeasurement& measurement, double& nis);
  bool spacingAgrees(const PairMeasurement& measurement) const;
  // Whether the track, if any, is lost at `stamp`: too long without a
  // measurement.
  bool lostBy(double stamp) const { return stamp - lastMeasured_ > settings_.coast; }
  TrackFrame report(double stamp) const;

  TrackerSettings settings_;
  bool anyFrame_ = false;
  double lastStamp_ = 0.0;
  std::uint32_t trackId_ = 0;
  std::uint32_t lastTrackId_ = 0;
  double trackStart_ = 0.0;
  double lastMeasured_ = 0.0;
  std::uint32_t rejectedTotal_ = 0;
  State state_;
  Covariance covariance_;
};

}  // namespace tandrik

#endif  // TANDRIK_PAIR_TRACKER_H
