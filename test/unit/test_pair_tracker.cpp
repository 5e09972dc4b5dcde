// The pair's tracker on simulated runs: a pair still, driving straight,
// turning through +-pi and on a slalom, its markers placed with Gaussian
// noise of a known covariance, with frames dropped, a distractor and
// measurements off by known amounts.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "floor/floor_covariance.h"
#include "floor/pair_tracker.h"

namespace tandrik {

namespace {

constexpr double FRAME = 1.0 / 30.0;     // seconds
constexpr double SPACING = 0.2;          // metres between the markers
constexpr double MARKER_SIGMA = 0.002;   // metres, each axis of each marker
// chi-square's 99.7 % for three degrees of freedom.
constexpr double CHI2_3_997 = 14.156;

// Where the pair truly is and how it moves, in the floor frame.
struct Truth
{
  double x = 0, y = 0, theta = 0, vx = 0, vy = 0, omega = 0;
};
using Path = std::function<Truth(double t)>;

Path still(double x, double y, double theta)
{
  return [=](double) { return Truth{x, y, theta, 0, 0, 0}; };
}

Path straight(double theta, double vx, double vy)
{
  return [=](double t) { return Truth{0.5 + vx * t, -0.3 + vy * t, theta, vx, vy, 0}; };
}

// Driving forward along a circle of `radius` about the origin at `omega`
// (counter-clockwise when positive); radius 0 turns on the spot.
Path circle(double radius, double omega, double startTheta)
{
  return [=](double t) {
    const double theta = startTheta + omega * t;
    const double speed = radius * std::abs(omega);
    const double sign = omega >= 0 ? 1.0 : -1.0;
    // Heading theta, the centre on the left (or right when turning
    // clockwise).
    return Truth{sign * radius * std::sin(theta), -sign * radius * std::cos(theta),
                 std::remainder(theta, 2 * M_PI), speed * std::cos(theta), speed * std::sin(theta), omega};
  };
}

// A small robot's slalom: the figure eight x = sin(0.6 t), y = 0.5 sin(1.2 t),
// driven forward, 0.42 to 0.85 m/s, turning up to 1.7 rad/s, through every
// heading, once in 10.5 s.
Truth slalom(double t)
{
  const double a = 0.6, A = 1.0, B = 0.5;
  const double dx = A * a * std::cos(a * t), dy = 2 * B * a * std::cos(2 * a * t);
  const double ddx = -A * a * a * std::sin(a * t), ddy = -4 * B * a * a * std::sin(2 * a * t);
  return Truth{A * std::sin(a * t), B * std::sin(2 * a * t), std::atan2(dy, dx), dx, dy,
               (dx * ddy - dy * ddx) / (dx * dx + dy * dy)};
}

double angleBetween(double a, double b)
{
  return std::remainder(a - b, 2 * M_PI);
}

// Measures the pair's markers, each shaken by N(0, MARKER_SIGMA^2) a axis.
class Camera
{
public:
  explicit Camera(unsigned seed) : random_(seed) {}

  PairMeasurement measure(const Truth& truth)
  {
    const cv::Point2d half(SPACING / 2 * std::cos(truth.theta), SPACING / 2 * std::sin(truth.theta));
    const cv::Point2d centre(truth.x, truth.y);
    return measureMarkers(centre - half + shake(), centre + half + shake());
  }

  static PairMeasurement measureMarkers(const cv::Point2d& red, const cv::Point2d& green)
  {
    const cv::Matx22d covariance = MARKER_SIGMA * MARKER_SIGMA * cv::Matx22d::eye();
    return measurePair({red, covariance}, {green, covariance});
  }

private:
  cv::Point2d shake() { return cv::Point2d(MARKER_SIGMA * normal_(random_), MARKER_SIGMA * normal_(random_)); }

  std::mt19937 random_;
  std::normal_distribution<double> normal_;
};

// A run of `frames` frames at 30 a second along `path`; `seen(i)` says
// whether frame i has a measurement, `distort` may change it.
struct Recording
{
  std::vector<Truth> truth;
  std::vector<std::optional<PairMeasurement>> measured;
  std::vector<TrackFrame> tracked;
};

Recording record(
    const Path& path, int frames, const TrackerSettings& settings = TrackerSettings(), unsigned seed = 1,
    const std::function<bool(int)>& seen = [](int) { return true; },
    const std::function<void(int, PairMeasurement&)>& distort = [](int, PairMeasurement&) {})
{
  PairTracker tracker(settings);
  Camera camera(seed);
  Recording r;
  for (int i = 0; i < frames; ++i)
  {
    const double t = i * FRAME;
    r.truth.push_back(path(t));
    std::optional<PairMeasurement> m;
    PairMeasurement measured = camera.measure(r.truth.back());
    if (seen(i))
    {
      distort(i, measured);
      m = measured;
    }
    r.measured.push_back(m);
    const std::optional<TrackFrame> frame = tracker.frame(100.0 + t, m);
    if (!frame)
    {
      ADD_FAILURE() << "frame " << i << " refused";
      return r;
    }
    r.tracked.push_back(*frame);
  }
  return r;
}

// The pair measured without noise, the red marker's place taken by a blob
// `offset` (forward, left) from it.
PairMeasurement withRedBlob(const Truth& truth, const cv::Point2d& offset)
{
  const cv::Point2d ahead(std::cos(truth.theta), std::sin(truth.theta)), left(-ahead.y, ahead.x);
  const cv::Point2d centre(truth.x, truth.y), half = SPACING / 2 * ahead;
  return Camera::measureMarkers(centre - half + offset.x * ahead + offset.y * left, centre + half);
}

// The normalised estimation error squared of the filtered pose.
double poseNees(const TrackFrame& frame, const Truth& truth)
{
  const cv::Vec3d error(frame.pose.x - truth.x, frame.pose.y - truth.y, angleBetween(frame.pose.theta, truth.theta));
  return error.dot(frame.poseCovariance.inv() * error);
}

}  // namespace

TEST(PairTracker, AStillPairsFilteredPositionIsNearerTheTruthThanItsMeasurement)
{
  struct Case
  {
    const char* what;
    double accelSigma, yawAccelSigma;
    double ratio;  // of the filtered position's RMS error to the measurement's, at most
  };
  const Case cases[] = {
      {"tuned for a quick robot", 0.5, 2.0, 0.95},
      {"tuned for a slow one", 0.05, 0.2, 0.7},
  };
  for (const Case& c : cases)
  {
    TrackerSettings settings;
    settings.accelSigma = c.accelSigma;
    settings.yawAccelSigma = c.yawAccelSigma;
    const Recording r = record(still(1.0, 0.5, 0.3), 600, settings);
    double measuredSquares = 0, filteredSquares = 0;
    for (size_t i = 60; i < r.tracked.size(); ++i)
    {
      measuredSquares += std::pow(r.measured[i]->pose.x - 1.0, 2) + std::pow(r.measured[i]->pose.y - 0.5, 2);
      filteredSquares += std::pow(r.tracked[i].pose.x - 1.0, 2) + std::pow(r.tracked[i].pose.y - 0.5, 2);
    }
    EXPECT_LT(std::sqrt(filteredSquares), c.ratio * std::sqrt(measuredSquares)) << c.what;
  }
}

TEST(PairTracker, TheTwistIsInThePairsOwnFrame)
{
  struct Case
  {
    const char* what;
    Path path;
    cv::Vec3d twist;  // forward, left, yaw rate
  };
  const Case cases[] = {
      {"facing +y, driving along +y", straight(M_PI / 2, 0, 0.4), {0.4, 0, 0}},
      {"facing +y, sliding along -x, to its left", straight(M_PI / 2, -0.3, 0), {0, 0.3, 0}},
      {"facing -3pi/4, backing away", straight(-3 * M_PI / 4, 0.2, 0.2), {-0.2 * M_SQRT2, 0, 0}},
      {"facing pi, sliding along +y, to its right", straight(M_PI, 0, 0.25), {0, -0.25, 0}},
      {"turning on the spot, clockwise", circle(0, -0.8, 1.0), {0, 0, -0.8}},
      {"on a circle, counter-clockwise", circle(0.5, 0.6, 2.0), {0.3, 0, 0.6}},
  };
  const int frames = 150, settled = 30;
  for (const Case& c : cases)
  {
    const Recording r = record(c.path, frames);
    cv::Vec3d sum;
    for (int i = settled; i < frames; ++i)
    {
      const TrackFrame& f = r.tracked[static_cast<size_t>(i)];
      sum += f.twist;
      for (int k = 0; k < 3; ++k)
        EXPECT_LT(std::abs(f.twist[k] - c.twist[k]), 4 * std::sqrt(f.twistCovariance(k, k)))
            << c.what << ", twist " << k << ", frame " << i;
    }
    // The mean of 120 frames: within 2 cm/s and 0.06 rad/s.
    const cv::Vec3d mean = sum / (frames - settled);
    EXPECT_LT(std::abs(mean[0] - c.twist[0]), 0.02) << c.what << ": " << mean;
    EXPECT_LT(std::abs(mean[1] - c.twist[1]), 0.02) << c.what << ": " << mean;
    EXPECT_LT(std::abs(mean[2] - c.twist[2]), 0.06) << c.what << ": " << mean;
  }
}

TEST(PairTracker, TheHeadingStaysContinuousThroughPlusMinusPi)
{
  struct Case
  {
    const char* what;
    Path path;
  };
  const Case cases[] = {
      {"turning on the spot, counter-clockwise", circle(0, 1.0, 2.5)},
      {"turning on the spot, clockwise", circle(0, -1.0, -2.5)},
      {"on a circle, clockwise", circle(0.4, -0.7, -2.6)},
      {"the slalom's right loop", slalom},
  };
  for (const Case& c : cases)
  {
    const Recording r = record(c.path, 150);
    for (size_t i = 1; i < r.tracked.size(); ++i)
    {
      const TrackFrame& f = r.tracked[i];
      ASSERT_EQ(f.trackId, 1u) << c.what << ", frame " << i;
      EXPECT_FALSE(f.rejected) << c.what << ", frame " << i;
      EXPECT_GT(f.pose.theta, -M_PI) << c.what;
      EXPECT_LE(f.pose.theta, M_PI) << c.what;
      // One frame's turn is under 0.06 rad: no jump of 2 pi or of a wrong way round.
      EXPECT_LT(std::abs(angleBetween(f.pose.theta, r.tracked[i - 1].pose.theta)), 0.1) << c.what << ", " << i;
      EXPECT_LT(std::abs(angleBetween(f.pose.theta, r.truth[i].theta)), 4 * std::sqrt(f.poseCovariance(2, 2)))
          << c.what << ", frame " << i;
    }
  }
}

TEST(PairTracker, TheFilteredPoseIsConsistentOnATurningPath)
{
  const Recording r = record(slalom, 600);
  int inside = 0;
  for (size_t i = 0; i < r.tracked.size(); ++i)
    inside += poseNees(r.tracked[i], r.truth[i]) <= CHI2_3_997;
  EXPECT_GE(inside, 0.9 * static_cast<double>(r.tracked.size()));
}

TEST(PairTracker, ADropoutCoastsOnTheSameTrackAndALongerOneLosesIt)
{
  struct Case
  {
    int dropped;  // frames from frame 100, 3.3 s in, turning hard
    bool sameTrack;
  };
  for (const Case c : {Case{1, true}, Case{10, true}, Case{14, true}, Case{16, false}, Case{40, false}})
  {
    const int from = 100, to = from + c.dropped;
    const Recording r = record(slalom, to + 10, TrackerSettings(), 7, [&](int i) { return i < from || i >= to; });
    for (int i = from; i < to; ++i)
    {
      const TrackFrame& f = r.tracked[static_cast<size_t>(i)];
      const double since = (i - from + 1) * FRAME;
      if (since > 0.5)
      {
        EXPECT_EQ(f.trackId, 0u) << c.dropped << " dropped, frame " << i;
        continue;
      }
      ASSERT_EQ(f.trackId, 1u) << c.dropped << " dropped, frame " << i;
      EXPECT_TRUE(f.coasting);
      EXPECT_NEAR(f.sinceMeasured, since, 1e-9);
      EXPECT_GT(cv::trace(f.poseCovariance), cv::trace(r.tracked[static_cast<size_t>(i - 1)].poseCovariance));
      const Truth& truth = r.truth[static_cast<size_t>(i)];
      const cv::Vec3d error(f.pose.x - truth.x, f.pose.y - truth.y, angleBetween(f.pose.theta, truth.theta));
      for (int k = 0; k < 3; ++k)
        EXPECT_LT(std::abs(error[k]), 3 * std::sqrt(f.poseCovariance(k, k))) << c.dropped << ", frame " << i;
    }
    const TrackFrame& back = r.tracked[static_cast<size_t>(to)];
    EXPECT_FALSE(back.coasting);
    EXPECT_EQ(back.trackId, c.sameTrack ? 1u : 2u) << c.dropped << " dropped";
    EXPECT_NEAR(back.age, c.sameTrack ? to * FRAME : 0.0, 1e-9) << c.dropped << " dropped";
    EXPECT_EQ(back.rejectedTotal, 0u);
  }
}

TEST(PairTracker, ALargerRedBlobElsewhereForFiveFramesBarelyMovesThePose)
{
  struct Case
  {
    const char* what;
    cv::Point2d offset;  // of the red blob from the red marker, in the pair's frame
    double markerSpacing;
  };
  // Each as the finder would see it: the larger blob taken for the red
  // marker. (A blob 5 to 15 cm away can draw the track: by the third or
  // fourth frame without a measurement the predicted covariance has grown
  // to take it in. A known spacing refuses all of those but the ones beside
  // the marker.)
  const Case cases[] = {
      {"1 m ahead", {1.0, 0}, 0.0},
      {"3 m to the side", {0.4, 3.0}, 0.0},
      {"30 cm behind", {-0.3, 0}, 0.0},
      {"20 cm to the right", {0, -0.2}, 0.0},
      {"swung round the green marker, as far", {SPACING, SPACING}, 0.0},
      {"2 cm beside", {0.0, 0.02}, 0.0},
      {"1 cm behind", {-0.01, 0}, 0.0},
      {"1 m ahead, spacing known", {1.0, 0}, SPACING},
      {"1 cm ahead, spacing known", {0.01, 0}, SPACING},
  };
  const int from = 150, to = 155;
  for (const Case& c : cases)
  {
    TrackerSettings settings;
    settings.markerSpacing = c.markerSpacing;
    const Recording clean = record(slalom, 200, settings, 11);
    const Recording distracted = record(slalom, 200, settings, 11, [](int) { return true; },
                                        [&](int i, PairMeasurement& m) {
                                          if (i >= from && i < to)
                                            m = withRedBlob(slalom(i * FRAME), c.offset);
                                        });
    double largest = 0;
    for (size_t i = from; i < clean.tracked.size(); ++i)
    {
      ASSERT_EQ(distracted.tracked[i].trackId, 1u) << c.what;
      largest = std::max(largest, std::hypot(distracted.tracked[i].pose.x - clean.tracked[i].pose.x,
                                             distracted.tracked[i].pose.y - clean.tracked[i].pose.y));
    }
    EXPECT_LT(largest, 0.02) << c.what;
  }
}

TEST(PairTracker, TheGateRefusesAMeasurementWhoseNisExceedsIt)
{
  // A track started from a pose of known covariance, measured again 1 us
  // later: the innovation's covariance is then twice the measurement's.
  struct Case
  {
    cv::Vec3d start, offset;
    double nis;
    bool accepted;
  };
  const cv::Matx33d covariance(1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-3);
  const Case cases[] = {
      {{1, 0.5, 0.3}, {0.03, 0, 0}, 4.5, true},
      {{1, 0.5, 0.3}, {0.03, 0.03, 0}, 9.0, true},
      {{1, 0.5, 0.3}, {0, 0, 0.15}, 11.25, true},
      {{1, 0.5, 0.3}, {0, 0, 0.151}, 11.4005, false},
      {{1, 0.5, 0.3}, {0, -0.05, 0}, 12.5, false},
      {{1, 0.5, 3.1}, {0, 0, 2 * M_PI - 6.2}, 3.45990, true},  // 3.1 to -3.1, across pi
  };
  for (const Case& c : cases)
  {
    PairMeasurement first;
    first.pose = {c.start[0], c.start[1], c.start[2]};
    first.covariance = covariance;
    PairMeasurement second = first;
    second.pose = {c.start[0] + c.offset[0], c.start[1] + c.offset[1],
                   std::remainder(c.start[2] + c.offset[2], 2 * M_PI)};
    PairTracker tracker;
    ASSERT_TRUE(tracker.frame(5.0, first));
    const TrackFrame f = *tracker.frame(5.000001, second);
    EXPECT_NEAR(f.innovation, c.nis, 1e-4) << c.offset;
    EXPECT_EQ(f.rejected, !c.accepted) << c.offset;
    EXPECT_EQ(f.coasting, !c.accepted) << c.offset;
    EXPECT_EQ(f.rejectedTotal, c.accepted ? 0u : 1u) << c.offset;
    EXPECT_EQ(f.trackId, 1u);
  }
}

TEST(PairTracker, OnAnExactModelTheNisIsChiSquareAndTheGateRefusesOnePercent)
{
  TrackerSettings settings;
  settings.accelSigma = 1e-9;
  settings.yawAccelSigma = 1e-9;
  const Recording r = record(straight(0.7, 0.3, -0.2), 3000, settings, 5);
  double sum = 0;
  int rejected = 0;
  for (size_t i = 1; i < r.tracked.size(); ++i)
  {
    sum += r.tracked[i].innovation;
    rejected += r.tracked[i].rejected;
  }
  const double frames = static_cast<double>(r.tracked.size() - 1);
  // Mean 3 with a standard error of sqrt(6 / 3000) = 0.045; 1 % above
  // 11.34, 30 +- 5.5 of 3000.
  EXPECT_NEAR(sum / frames, 3.0, 0.2);
  EXPECT_GE(rejected, 14);
  EXPECT_LE(rejected, 50);
  EXPECT_EQ(r.tracked.back().rejectedTotal, static_cast<unsigned>(rejected));
}

TEST(PairTracker, APairWhoseSpacingDisagreesByOverThreeSigmaIsRefused)
{
  // The spacing's sigma is sqrt(2) MARKER_SIGMA, 2.83 mm.
  struct Case
  {
    double spacing;
    bool accepted;
  };
  for (const Case c : {Case{SPACING + 0.007, true}, Case{SPACING - 0.007, true}, Case{SPACING + 0.010, false},
                       Case{SPACING - 0.010, false}})
  {
    TrackerSettings settings;
    settings.markerSpacing = SPACING;
    PairTracker tracker(settings);
    const PairMeasurement m = Camera::measureMarkers({1, 1}, {1, 1 + c.spacing});
    const TrackFrame starting = *tracker.frame(1.0, m);
    EXPECT_EQ(starting.trackId, c.accepted ? 1u : 0u) << c.spacing;
    EXPECT_EQ(starting.rejected, !c.accepted) << c.spacing;
    // On a live track too.
    ASSERT_EQ(tracker.frame(1.1, Camera::measureMarkers({1, 1}, {1, 1 + SPACING}))->trackId, 1u);
    EXPECT_EQ(tracker.frame(1.2, m)->rejected, !c.accepted) << c.spacing;
  }
}

TEST(PairTracker, AMeasurementThatIsNotFiniteIsRefusedAndStartsNoTrack)
{
  PairMeasurement broken = Camera::measureMarkers({1, 1}, {1, 1 + SPACING});
  broken.covariance(2, 2) = std::nan("");
  PairTracker tracker;
  const TrackFrame first = *tracker.frame(1.0, broken);
  EXPECT_EQ(first.trackId, 0u);
  EXPECT_TRUE(first.rejected);
  ASSERT_EQ(tracker.frame(1.1, Camera::measureMarkers({1, 1}, {1, 1 + SPACING}))->trackId, 1u);
  broken.pose.x = std::numeric_limits<double>::infinity();
  const TrackFrame live = *tracker.frame(1.2, broken);
  EXPECT_TRUE(live.rejected);
  EXPECT_EQ(live.rejectedTotal, 2u);
  EXPECT_NEAR(live.pose.x, 1.0, 0.01);
}

TEST(PairTracker, AStampNotAfterThePreviousIsRefusedAndChangesNothing)
{
  const Path path = straight(0.2, 0.3, 0.1);
  Camera camera(2);
  PairTracker tracker, untouched;
  for (int i = 0; i < 20; ++i)
  {
    const double stamp = 10.0 + i * FRAME;
    const PairMeasurement m = camera.measure(path(i * FRAME));
    const TrackFrame f = *tracker.frame(stamp, m);
    const TrackFrame g = *untouched.frame(stamp, m);
    EXPECT_EQ(f.pose.x, g.pose.x) << i;
    EXPECT_EQ(f.age, g.age) << i;
    for (const double refused : {stamp, stamp - FRAME / 2, std::nan("")})
      EXPECT_FALSE(tracker.frame(refused, std::nullopt)) << i << ": " << refused;
  }
}

TEST(PairTracker, ARestartTakesAnEarlierStampAndBeginsTheNextTrackWithRefusalsStillCounted)
{
  PairTracker tracker;
  PairMeasurement broken = Camera::measureMarkers({0, 0}, {0, SPACING});
  broken.pose.y = std::nan("");
  ASSERT_TRUE(tracker.frame(5.0, broken)->rejected);
  ASSERT_EQ(tracker.frame(5.1, Camera::measureMarkers({1, 1}, {1, 1 + SPACING}))->trackId, 1u);
  tracker.restart();
  const TrackFrame unmeasured = *tracker.frame(1.0, std::nullopt);  // time went back
  EXPECT_EQ(unmeasured.trackId, 0u);
  const TrackFrame again = *tracker.frame(1.1, Camera::measureMarkers({2, 2}, {2, 2 + SPACING}));
  EXPECT_EQ(again.trackId, 2u);
  EXPECT_EQ(again.age, 0.0);
  EXPECT_EQ(again.rejectedTotal, 1u);
  EXPECT_NEAR(again.pose.x, 2.0, 1e-9);
}


TEST(PairTracker, ARepeatedStampIsSkippedAndTheTrackGoesOn)
{
  PairTracker tracker;
  const double stamps[] = {1.0, 1.1, 1.2, 1.2, 1.3};
  const bool answered[] = {true, true, true, false, true};
  for (int i = 0; i < 5; ++i)
  {
    const double x = 1.0 + 0.01 * i;
    const std::optional<TrackFrame> f = tracker.frame(stamps[i], Camera::measureMarkers({x, 1}, {x, 1 + SPACING}));
    ASSERT_EQ(f.has_value(), answered[i]) << "frame " << i;
    if (!f)
      continue;
    EXPECT_EQ(f->trackId, 1u) << "frame " << i;
    EXPECT_NEAR(f->age, stamps[i] - 1.0, 1e-12) << "frame " << i;
    EXPECT_FALSE(f->rejected) << "frame " << i;
  }
}

}  // namespace tandrik
