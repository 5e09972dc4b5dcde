// The pair's constant-velocity Kalman filter (see pair_tracker.h).
#include "floor/pair_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Matx::inv is defined with the rest of core.
#include <opencv2/core.hpp>

namespace tandrik {

namespace {

constexpr int X = 0, Y = 1, THETA = 2, VX = 3, VY = 4, OMEGA = 5;

// An angle in (-pi, pi]: std::remainder gives [-pi, pi], and -pi is pi.
double wrapAngle(double angle)
{
  const double wrapped = std::remainder(angle, 2.0 * M_PI);
  return wrapped <= -M_PI ? M_PI : wrapped;
}

// The constant-velocity model's transition F over `dt`, each place moved
// by its rate times dt (the heading left unwrapped): F x, F's zeros left
// out.
cv::Vec<double, 6> advanced(const cv::Vec<double, 6>& state, double dt)
{
  cv::Vec<double, 6> moved = state;
  for (int place = X; place <= THETA; ++place)
    moved[place] = state[place] + dt * state[place + 3];
  return moved;
}

// Element (row, col) of F P F^T, F's zeros left out and each sum in the
// order that Matx's products take it (so that it equals theirs): F P's row
// of a place is its own plus dt times its rate's, a rate's is its own; and
// the same again for F^T's columns.
double propagated(const cv::Matx<double, 6, 6>& P, double dt, int row, int col)
{
  const auto movedRow = [&](int c) { return row < VX ? P(row, c) + dt * P(row + 3, c) : P(row, c); };
  return col < VX ? movedRow(col) + movedRow(col + 3) * dt : movedRow(col);
}

// Continuous white-noise acceleration of spectral density sigma^2 on a
// place and its rate, integrated over dt (Bar-Shalom's
// [dt^3/3, dt^2/2; dt^2/2, dt] sigma^2): the same however a span is cut
// into frames.
void addWhiteAcceleration(cv::Matx<double, 6, 6>& Q, int place, int rate, double sigma, double dt)
{
  const double q = sigma * sigma;
  Q(place, place) += q * dt * dt * dt / 3.0;
  Q(place, rate) += q * dt * dt / 2.0;
  Q(rate, place) += q * dt * dt / 2.0;
  Q(rate, rate) += q * dt;
}

// The process noise Q over `dt`: x, y and the heading each with its rate.
cv::Matx<double, 6, 6> processNoise(const TrackerSettings& settings, double dt)
{
  cv::Matx<double, 6, 6> Q;
  addWhiteAcceleration(Q, X, VX, settings.accelSigma, dt);
  addWhiteAcceleration(Q, Y, VY, settings.accelSigma, dt);
  addWhiteAcceleration(Q, THETA, OMEGA, settings.yawAccelSigma, dt);
  return Q;
}

// A measurement covariance with every variance at least MIN_VARIANCE, so
// that the innovation's covariance can be inverted whatever the settings.
cv::Matx33d floored(cv::Matx33d covariance)
{
  for (int i = 0; i < 3; ++i)
    covariance(i, i) = std::max(covariance(i, i), MIN_VARIANCE);
  return covariance;
}

bool finite(const PairMeasurement& m)
{
  bool all = std::isfinite(m.pose.x) && std::isfinite(m.pose.y) && std::isfinite(m.pose.theta) &&
             std::isfinite(m.spacing) && std::isfinite(m.spacingVariance);
  for (int i = 0; i < 9; ++i)
    all = all && std::isfinite(m.covariance.val[i]);
  return all;
}

cv::Matx33d symmetric(const cv::Matx33d& m)
{
  return 0.5 * (m + m.t());
}

}  // namespace

PairTracker::PairTracker(const TrackerSettings& settings) : settings_(settings) {}

std::optional<TrackFrame> PairTracker::frame(double stamp, const std::optional<PairMeasurement>& measurement)
{
  if (!accepts(stamp))
    return std::nullopt;
  if (trackId_ != 0)
  {
    predict(stamp - lastStamp_);
    if (lostBy(stamp))
      trackId_ = 0;
  }
  anyFrame_ = true;
  lastStamp_ = stamp;

  double nis = std::numeric_limits<double>::quiet_NaN();
  bool rejected = false;
  if (measurement && !finite(*measurement))
  {
    rejected = true;
  }
  else if (measurement && trackId_ != 0)
  {
    rejected = !correct(*measurement, nis);
    if (!rejected)
      lastMeasured_ = stamp;
  }
  else if (measurement)
  {
    rejected = !spacingAgrees(*measurement);
    if (!rejected)
      start(stamp, *measurement);
  }
  if (rejected)
    ++rejectedTotal_;

  TrackFrame frame = report(stamp);
  frame.innovation = nis;
  frame.rejected = rejected;
  frame.coasting = frame.tracking() && lastMeasured_ != stamp;
  return frame;
}

std::optional<TrackPrediction> PairTracker::predicted(double stamp) const
{
  if (!accepts(stamp) || trackId_ == 0 || lostBy(stamp))
    return std::nullopt;
  // predict()'s step on the pose and its block of the covariance alone.
  const double dt = stamp - lastStamp_;
  const cv::Matx<double, 6, 6> Q = processNoise(settings_, dt);
  const State moved = advanced(state_, dt);
  TrackPrediction prediction;
  prediction.pose = PairPose{moved[X], moved[Y], wrapAngle(moved[THETA])};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      prediction.poseCovariance(row, col) = propagated(covariance_, dt, row, col) + Q(row, col);
  return prediction;
}

void PairTracker::restart()
{
  trackId_ = 0;
  anyFrame_ = false;
}

void PairTracker::predict(double dt)
{
  // x = F x, P = F P F^T + Q.
  const cv::Matx<double, 6, 6> Q = processNoise(settings_, dt);
  state_ = advanced(state_, dt);
  state_[THETA] = wrapAngle(state_[THETA]);
  Covariance next;
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col)
      next(row, col) = propagated(covariance_, dt, row, col) + Q(row, col);
  covariance_ = next;
}

void PairTracker::start(double stamp, const PairMeasurement& measurement)
{
  trackId_ = ++lastTrackId_;
  trackStart_ = stamp;
  lastMeasured_ = stamp;
  state_ = State(measurement.pose.x, measurement.pose.y, measurement.pose.theta, 0.0, 0.0, 0.0);
  // The pose as measured; the velocity unknown but for a small robot's
  // speeds, and unrelated to the pose.
  covariance_ = Covariance();
  const cv::Matx33d R = floored(measurement.covariance);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      covariance_(row, col) = R(row, col);
  covariance_(VX, VX) = covariance_(VY, VY) = settings_.startSpeedSigma * settings_.startSpeedSigma;
  covariance_(OMEGA, OMEGA) = settings_.startYawRateSigma * settings_.startYawRateSigma;
}

bool PairTracker::correct(const PairMeasurement& measurement, double& nis)
{
  // The measurement sees the pose: H = [I 0], so H P H^T is P's pose block
  // and P H^T its first three columns.
  const cv::Matx<double, 6, 3> PHt = covariance_.get_minor<6, 3>(0, 0);
  const cv::Matx33d S = symmetric(covariance_.get_minor<3, 3>(0, 0) + floored(measurement.covariance));
  bool invertible = false;
  const cv::Matx33d Sinv = S.inv(cv::DECOMP_LU, &invertible);
  if (!invertible)
  {
    // Matx::inv gives zeros then, which would pass any gate with no gain.
    nis = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  const cv::Vec3d innovation(measurement.pose.x - state_[X], measurement.pose.y - state_[Y],
                             wrapAngle(measurement.pose.theta - state_[THETA]));
  nis = innovation.dot(Sinv * innovation);
  if (!(nis <= settings_.gate) || !spacingAgrees(measurement))
    return false;

  const cv::Matx<double, 6, 3> K = PHt * Sinv;
  state_ += K * innovation;
  state_[THETA] = wrapAngle(state_[THETA]);
  // Joseph's form, (I - KH) P (I - KH)^T + K R K^T, stays symmetric and
  // positive definite where the short form's rounding might not.
  cv::Matx<double, 6, 6> IKH = cv::Matx<double, 6, 6>::eye();
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 3; ++col)
      IKH(row, col) -= K(row, col);
  covariance_ = IKH * covariance_ * IKH.t() + K * floored(measurement.covariance) * K.t();
  covariance_ = 0.5 * (covariance_ + covariance_.t());
  return true;
}

bool PairTracker::spacingAgrees(const PairMeasurement& measurement) const
{
  if (!(settings_.markerSpacing > 0.0))
    return true;
  const double sigma = std::sqrt(std::max(measurement.spacingVariance, MIN_VARIANCE));
  return std::abs(measurement.spacing - settings_.markerSpacing) <= 3.0 * sigma;
}

TrackFrame PairTracker::report(double stamp) const
{
  TrackFrame frame;
  frame.rejectedTotal = rejectedTotal_;
  frame.trackId = trackId_;
  if (trackId_ == 0)
    return frame;
  frame.age = stamp - trackStart_;
  frame.sinceMeasured = stamp - lastMeasured_;
  frame.pose.x = state_[X];
  frame.pose.y = state_[Y];
  frame.pose.theta = state_[THETA];
  frame.poseCovariance = covariance_.get_minor<3, 3>(0, 0);

  // The floor's velocity turned by -theta into the pair's frame, and the
  // covariance through that turn's Jacobian (which moves with theta too).
  const double c = std::cos(state_[THETA]), s = std::sin(state_[THETA]);
  const double forward = c * state_[VX] + s * state_[VY];
  const double left = -s * state_[VX] + c * state_[VY];
  frame.twist = cv::Vec3d(forward, left, state_[OMEGA]);
  cv::Matx<double, 3, 6> J;
  J(0, THETA) = left;
  J(0, VX) = c;
  J(0, VY) = s;
  J(1, THETA) = -forward;
  J(1, VX) = -s;
  J(1, VY) = c;
  J(2, OMEGA) = 1.0;
  frame.twistCovariance = symmetric(J * covariance_ * J.t());
  return frame;
}

}  // namespace tandrik
