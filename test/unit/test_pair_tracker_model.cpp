// The pair's tracker against its model written out by hand: one axis as a
// scalar Kalman filter, the yaw's process noise, the twist's covariance
// turned into the pair's frame, and the heading kept in -pi..pi; and its
// prediction to a frame against the frame itself given no measurement.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"

namespace tandrik {

namespace {

double angleBetween(double a, double b)
{
  return std::remainder(a - b, 2 * M_PI);
}

// One axis of the filter written out as a scalar Kalman filter on a place
// and its rate (the axes stay independent while every covariance is
// diagonal): started at a place of variance r with its rate unknown by
// sigma0, run for dt with white acceleration sigma, then measured off by
// `innovation` with variance r.
struct Axis
{
  double place, rate;                 // after the measurement
  double placeVar, cross, rateVar;    // its covariance
};

Axis oneAxis(double start, double r, double sigma0, double sigma, double dt, double innovation)
{
  const double q = sigma * sigma, v0 = sigma0 * sigma0;
  // Predicted: [r + dt^2 v0 + q dt^3/3, dt v0 + q dt^2/2; ., v0 + q dt].
  const double p11 = r + dt * dt * v0 + q * dt * dt * dt / 3;
  const double p12 = dt * v0 + q * dt * dt / 2;
  const double p22 = v0 + q * dt;
  const double s = p11 + r;
  return {start + p11 / s * innovation, p12 / s * innovation, p11 - p11 * p11 / s, p12 - p11 * p12 / s,
          p22 - p12 * p12 / s};
}

}  // namespace

TEST(PairTracker, TheYawAccelerationSigmaWidensTheCoastingHeadingAsTheModelSays)
{
  // A track started from a pose whose heading has variance 1e-3, its turn
  // rate unknown by startYawRateSigma 2; 0.4 s on without a measurement the
  // heading's variance is 1e-3 + 0.4^2 2^2 + sigma^2 0.4^3 / 3 and the turn
  // rate's 2^2 + sigma^2 0.4.
  struct Case
  {
    double sigma, heading, rate;
  };
  const Case cases[] = {
      {0.0, 0.641, 4.0},
      {2.0, 0.641 + 4 * 0.064 / 3, 4.0 + 4 * 0.4},
      {10.0, 0.641 + 100 * 0.064 / 3, 4.0 + 100 * 0.4},
  };
  for (const Case& c : cases)
  {
    TrackerSettings settings;
    settings.yawAccelSigma = c.sigma;
    PairTracker tracker(settings);
    PairMeasurement m;
    m.pose = {1.0, 0.5, 0.3};
    m.covariance = cv::Matx33d(1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-3);
    ASSERT_EQ(tracker.frame(20.0, m)->trackId, 1u);
    const TrackFrame coasting = *tracker.frame(20.4, std::nullopt);
    ASSERT_TRUE(coasting.coasting);
    EXPECT_NEAR(coasting.poseCovariance(2, 2), c.heading, 1e-12) << c.sigma;
    EXPECT_NEAR(coasting.twistCovariance(2, 2), c.rate, 1e-12) << c.sigma;
  }
}

TEST(PairTracker, TheTwistsCovarianceIsTheStatesThroughTheTurnIntoThePairsFrame)
{
  // Started at (1, 0.5, 0.3) with variances (1e-4, 1e-4, 1e-3), measured
  // 0.25 s later at (1.05, 0.47, 0.4): each axis as a scalar filter, then
  // (forward, left, yaw rate) = (c vx + s vy, -s vx + c vy, omega) through
  // its Jacobian in (theta, vx, vy, omega):
  //   forward: (-s vx + c vy,  c, s, 0) = ( left,    c, s, 0)
  //   left:    (-c vx - s vy, -s, c, 0) = (-forward, -s, c, 0)
  //   yaw rate: (0, 0, 0, 1)
  const TrackerSettings settings;
  const double dt = 0.25;
  const Axis x = oneAxis(1.0, 1e-4, settings.startSpeedSigma, settings.accelSigma, dt, 0.05);
  const Axis y = oneAxis(0.5, 1e-4, settings.startSpeedSigma, settings.accelSigma, dt, -0.03);
  const Axis theta = oneAxis(0.3, 1e-3, settings.startYawRateSigma, settings.yawAccelSigma, dt, 0.1);
  const double c = std::cos(theta.place), s = std::sin(theta.place);
  const double forward = c * x.rate + s * y.rate, left = -s * x.rate + c * y.rate;
  // The state's covariance over (theta, vx, vy, omega): velocities apart,
  // each place with its own rate only.
  const cv::Matx44d P(theta.placeVar, 0, 0, theta.cross,  //
                      0, x.rateVar, 0, 0,                 //
                      0, 0, y.rateVar, 0,                 //
                      theta.cross, 0, 0, theta.rateVar);
  const cv::Matx<double, 3, 4> J(left, c, s, 0,  //
                                 -forward, -s, c, 0,  //
                                 0, 0, 0, 1);
  const cv::Matx33d expected = J * P * J.t();

  PairTracker tracker(settings);
  PairMeasurement m;
  m.covariance = cv::Matx33d(1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-3);
  m.pose = {1.0, 0.5, 0.3};
  ASSERT_TRUE(tracker.frame(30.0, m));
  m.pose = {1.05, 0.47, 0.4};
  const TrackFrame f = *tracker.frame(30.0 + dt, m);
  ASSERT_FALSE(f.rejected);
  // Both of the pair's axes move, so that every term of the Jacobian counts.
  ASSERT_GT(std::abs(forward), 0.05);
  ASSERT_GT(std::abs(left), 0.05);
  EXPECT_NEAR(f.pose.theta, theta.place, 1e-12);
  EXPECT_NEAR(f.twist[0], forward, 1e-12);
  EXPECT_NEAR(f.twist[1], left, 1e-12);
  EXPECT_NEAR(f.twist[2], theta.rate, 1e-12);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_NEAR(f.twistCovariance(row, col), expected(row, col), 1e-9 * (1 + std::abs(expected(row, col))))
          << row << ", " << col;
}

TEST(PairTracker, ACoastingHeadingStaysInMinusPiToPiAcrossPlusMinusPi)
{
  // Turning at about 1.2 rad/s, measured from 3.0 to 3.12 rad (or the
  // negatives), then coasting for 0.4 s past +-pi.
  for (const double sign : {1.0, -1.0})
  {
    PairTracker tracker;
    PairMeasurement m;
    m.covariance = cv::Matx33d(1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-4);
    m.pose = {1.0, 0.5, sign * 3.0};
    ASSERT_TRUE(tracker.frame(40.0, m));
    for (int i = 1; i <= 3; ++i)
    {
      m.pose.theta = sign * (3.0 + 0.04 * i);
      ASSERT_FALSE(tracker.frame(40.0 + 0.033 * i, m)->rejected) << i;
    }
    const TrackFrame last = *tracker.frame(40.1, m);
    ASSERT_GT(sign * last.twist[2], 0.5);
    bool crossed = false;
    for (int i = 1; i <= 12; ++i)
    {
      const double t = 0.033 * i;
      const TrackFrame f = *tracker.frame(40.1 + t, std::nullopt);
      ASSERT_TRUE(f.coasting) << i;
      EXPECT_GT(f.pose.theta, -M_PI) << sign << ", " << i;
      EXPECT_LE(f.pose.theta, M_PI) << sign << ", " << i;
      // The constant turn rate's heading, as an angle.
      EXPECT_NEAR(angleBetween(f.pose.theta, last.pose.theta + last.twist[2] * t), 0.0, 1e-9) << sign << ", " << i;
      crossed = crossed || sign * f.pose.theta < 0;
    }
    EXPECT_TRUE(crossed) << sign;
  }
}

namespace {

// A frame of a tracker's history: the pose measured then, or none.
struct Seen
{
  double stamp;
  std::optional<PairPose> pose;
};

// A tracker given `history`, each pose measured with a covariance whose
// axes are correlated, so that every term of the state's covariance counts.
PairTracker trackerAfter(const std::vector<Seen>& history)
{
  PairTracker tracker;
  PairMeasurement m;
  m.covariance = cv::Matx33d(4e-5, 1e-5, 2e-6, 1e-5, 3e-5, -3e-6, 2e-6, -3e-6, 5e-4);
  for (const Seen& seen : history)
  {
    std::optional<PairMeasurement> measured;
    if (seen.pose)
    {
      m.pose = *seen.pose;
      measured = m;
    }
    EXPECT_TRUE(tracker.frame(seen.stamp, measured)) << seen.stamp;
  }
  return tracker;
}

void expectSameFrame(const TrackFrame& a, const TrackFrame& b, const std::string& where)
{
  EXPECT_EQ(a.trackId, b.trackId) << where;
  EXPECT_EQ(a.age, b.age) << where;
  EXPECT_EQ(a.coasting, b.coasting) << where;
  EXPECT_EQ(a.rejectedTotal, b.rejectedTotal) << where;
  EXPECT_EQ(a.pose.x, b.pose.x) << where;
  EXPECT_EQ(a.pose.y, b.pose.y) << where;
  EXPECT_EQ(a.pose.theta, b.pose.theta) << where;
  for (int i = 0; i < 9; ++i)
  {
    EXPECT_EQ(a.poseCovariance.val[i], b.poseCovariance.val[i]) << where << ", " << i;
    EXPECT_EQ(a.twistCovariance.val[i], b.twistCovariance.val[i]) << where << ", " << i;
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(a.twist[i], b.twist[i]) << where << ", " << i;
}

}  // namespace

TEST(PairTracker, ThePredictionIsTheFrameWithoutAMeasurementAndChangesNothing)
{
  // The prediction to `at` against a copy of the tracker given the frame at
  // `at` with no measurement; then the tracker, asked, against a copy not
  // asked, both given the same measured frame.
  struct Case
  {
    std::string name;
    std::vector<Seen> history;
    double at;
    bool tracking;
  };
  const auto measured = [](double t, double x, double y, double theta) { return Seen{t, PairPose{x, y, theta}}; };
  const Case cases[] = {
      {"still", {measured(0.0, 1.0, 0.5, 0.3), measured(0.033, 1.0, 0.5, 0.3), measured(0.066, 1.0, 0.5, 0.3)},
       0.1, true},
      {"moving",
       {measured(0.0, 0.5, -0.3, 0.4), measured(0.033, 0.517, -0.307, 0.41), measured(0.066, 0.533, -0.313, 0.42),
        measured(0.1, 0.55, -0.32, 0.43)},
       0.133, true},
      // Turning at about 1.2 rad/s from 3.0 rad, predicted 0.1 s past pi.
      {"turning through +pi",
       {measured(0.0, 1.0, 0.5, 3.0), measured(0.033, 1.0, 0.5, 3.04), measured(0.066, 1.0, 0.5, 3.08),
        measured(0.1, 1.0, 0.5, 3.12)},
       0.2, true},
      {"turning through -pi",
       {measured(0.0, 1.0, 0.5, -3.0), measured(0.033, 1.0, 0.5, -3.04), measured(0.066, 1.0, 0.5, -3.08),
        measured(0.1, 1.0, 0.5, -3.12)},
       0.2, true},
      {"coasting",
       {measured(0.0, 0.5, -0.3, 0.4), measured(0.033, 0.517, -0.307, 0.45), measured(0.066, 0.533, -0.313, 0.5),
        Seen{0.1, std::nullopt}, Seen{0.133, std::nullopt}},
       0.3, true},
      {"lost by then", {measured(0.0, 0.5, -0.3, 0.4), measured(0.033, 0.517, -0.307, 0.45)}, 0.6, false},
      {"no track yet", {Seen{0.0, std::nullopt}}, 0.033, false},
      {"no frame yet", {}, 0.0, false},
  };
  for (const Case& c : cases)
  {
    PairTracker tracker = trackerAfter(c.history);
    PairTracker unasked = tracker;
    PairTracker stepped = tracker;
    ASSERT_TRUE(tracker.accepts(c.at)) << c.name;
    const std::optional<TrackPrediction> prediction = tracker.predicted(c.at);
    const TrackFrame step = *stepped.frame(c.at, std::nullopt);
    ASSERT_EQ(prediction.has_value(), c.tracking) << c.name;
    ASSERT_EQ(step.tracking(), c.tracking) << c.name;
    if (prediction)
    {
      EXPECT_NEAR(prediction->pose.x, step.pose.x, 1e-12) << c.name;
      EXPECT_NEAR(prediction->pose.y, step.pose.y, 1e-12) << c.name;
      EXPECT_NEAR(prediction->pose.theta, step.pose.theta, 1e-12) << c.name;
      for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(prediction->poseCovariance.val[i], step.poseCovariance.val[i], 1e-12) << c.name << ", " << i;
    }
    if (c.name.rfind("turning", 0) == 0)
    {
      EXPECT_LT(step.pose.theta * c.history.front().pose->theta, 0.0) << c.name << ": did not cross pi";
    }

    PairMeasurement next;
    next.pose = {0.6, -0.3, 0.4};
    next.covariance = cv::Matx33d::diag(cv::Vec3d(1e-4, 1e-4, 1e-3));
    expectSameFrame(*tracker.frame(c.at, next), *unasked.frame(c.at, next), c.name);
  }
}

TEST(PairTracker, NoStampThatTheFrameRefusesIsAcceptedOrPredicted)
{
  PairTracker tracker = trackerAfter({Seen{1.0, PairPose{1.0, 0.5, 0.3}}});
  for (const double stamp : {1.0, 0.9, std::nan(""), HUGE_VAL})
  {
    PairTracker stepped = tracker;
    EXPECT_FALSE(stepped.frame(stamp, std::nullopt)) << stamp;
    EXPECT_FALSE(tracker.accepts(stamp)) << stamp;
    EXPECT_FALSE(tracker.predicted(stamp)) << stamp;
  }
}

}  // namespace tandrik
