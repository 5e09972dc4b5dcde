// The robots' candidate pairs and their joint assignment (see
// robot_assignment.h).
#include "floor/robot_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Matx::inv is defined with the rest of core.
#include <opencv2/core.hpp>

namespace tandrik {

namespace {

constexpr double INFINITE = std::numeric_limits<double>::infinity();

// An angle in (-pi, pi]: std::remainder gives [-pi, pi], and -pi is pi.
double wrapAngle(double angle)
{
  const double wrapped = std::remainder(angle, 2.0 * M_PI);
  return wrapped <= -M_PI ? M_PI : wrapped;
}

double spacingSigma(const PairMeasurement& measurement)
{
  return std::sqrt(std::max(measurement.spacingVariance, MIN_VARIANCE));
}

// cv::checkRange without the cv::Mat it makes.
bool allFinite(const cv::Matx33d& m)
{
  return std::all_of(std::begin(m.val), std::end(m.val), [](double v) { return std::isfinite(v); });
}

// Whether a pair whose midpoint lies `v` from the prediction can pass the
// gate, told without measuring it: its normalised innovation over (x, y,
// theta) is at least that of (x, y) alone, which is at least |v|^2 over the
// largest eigenvalue of S's (x, y) block, at most that block's trace: P's,
// and R's, a quarter of the markers' (each variance raised to MIN_VARIANCE,
// as normalisedInnovation raises it), with a little room for rounding.
// Most pairs of a frame, another robot's markers, are refused here.
bool mayPassGate(const RobotToPlace::Prediction& p, const MarkerOnFloor& back, const MarkerOnFloor& front,
                 double gate)
{
  const double vx = 0.5 * (back.point.x + front.point.x) - p.pose.x;
  const double vy = 0.5 * (back.point.y + front.point.y) - p.pose.y;
  const cv::Matx22d sum = back.covariance + front.covariance;
  const double trace = p.covariance(0, 0) + p.covariance(1, 1) + std::max(0.25 * sum(0, 0), MIN_VARIANCE) +
                       std::max(0.25 * sum(1, 1), MIN_VARIANCE);
  return !(vx * vx + vy * vy > gate * trace * (1.0 + 1e-9) + 1e-12);
}

// The places of the blobs of class `colour` not yet taken.
std::vector<std::size_t> freeOfColour(const std::vector<FloorBlob>& blobs, const std::vector<bool>& taken,
                                      std::size_t colour)
{
  std::vector<std::size_t> found;
  found.reserve(blobs.size());
  for (std::size_t i = 0; i < blobs.size(); ++i)
    if (blobs[i].colour == colour && !taken[i])
      found.push_back(i);
  return found;
}

// What taking a pair costs a robot without a track.
double startingCost(const PairMeasurement& measurement, double spacing)
{
  if (!(spacing > 0.0))
    return measurement.spacing;
  const double deviation = (measurement.spacing - spacing) / spacingSigma(measurement);
  return deviation * deviation;
}

// The depth-first search of assignPairs, robot by robot.
class JointSearch
{
public:
  JointSearch(const std::vector<std::vector<PairCandidate>>& candidates, const std::vector<double>& unchosenCost,
              std::size_t blobCount, std::size_t branchLimit)
      : candidates_(candidates), unchosenCost_(unchosenCost), taken_(blobCount, false),
        current_(candidates.size()), best_(candidates.size()), branchesLeft_(branchLimit)
  {
  }

  PairAssignment run()
  {
    descend(0, 0.0);
    return PairAssignment{best_, branches_, !stopped_};
  }

private:
  bool free(const PairCandidate& candidate) const { return !taken_[candidate.front] && !taken_[candidate.back]; }

  // The least that robot `robot` can add now: its cheapest candidate whose
  // blobs are free (the candidates come cheapest first), or nothing taken.
  double cheapest(std::size_t robot) const
  {
    for (const PairCandidate& candidate : candidates_[robot])
      if (free(candidate))
        return std::min(candidate.cost, unchosenCost_[robot]);
    return unchosenCost_[robot];
  }

  // Robots from `from` on, each at its cheapest, blind to each other: no
  // joint choice of theirs costs less.
  double bound(std::size_t from) const
  {
    double least = 0.0;
    for (std::size_t robot = from; robot < candidates_.size(); ++robot)
      least += cheapest(robot);
    return least;
  }

  void take(const PairCandidate& candidate, bool taken)
  {
    taken_[candidate.front] = taken;
    taken_[candidate.back] = taken;
  }

  void descend(std::size_t robot, double cost)
  {
    // The first branch followed to its end is always a choice, however
    // short the limit.
    if (stopped_)
      return;
    if (std::isfinite(bestCost_) && branchesLeft_-- == 0)
    {
      stopped_ = true;
      return;
    }
    ++branches_;
    if (!(cost + bound(robot) < bestCost_))
      return;
    if (robot == candidates_.size())
    {
      bestCost_ = cost;
      best_ = current_;
      return;
    }
    const std::vector<PairCandidate>& mine = candidates_[robot];
    for (std::size_t i = 0; i < mine.size(); ++i)
    {
      if (!free(mine[i]))
        continue;
      take(mine[i], true);
      current_[robot] = i;
      descend(robot + 1, cost + mine[i].cost);
      take(mine[i], false);
    }
    current_[robot].reset();
    descend(robot + 1, cost + unchosenCost_[robot]);
  }

  const std::vector<std::vector<PairCandidate>>& candidates_;
  const std::vector<double>& unchosenCost_;
  std::vector<bool> taken_;
  std::vector<std::optional<std::size_t>> current_;
  std::vector<std::optional<std::size_t>> best_;
  double bestCost_ = INFINITE;
  std::size_t branchesLeft_;
  std::size_t branches_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool spacingAgrees(const MarkerOnFloor& back, const MarkerOnFloor& front, double spacing)
{
  if (!(spacing > 0.0))
    return true;
  // measurePair's distance and variance, computed as it computes them.
  const cv::Vec2d d(front.point.x - back.point.x, front.point.y - back.point.y);
  const double spacing2 = d.dot(d);
  const double distance = std::sqrt(spacing2);
  const cv::Matx22d sum = back.covariance + front.covariance;
  // On one spot the distance has no direction: the larger variance.
  const double variance = spacing2 > 0.0 ? cv::Vec2d(d / distance).dot(sum * cv::Vec2d(d / distance))
                                         : std::max(sum(0, 0), sum(1, 1));
  return std::abs(distance - spacing) <= 3.0 * std::sqrt(std::max(variance, MIN_VARIANCE));
}

double normalisedInnovation(const RobotToPlace::Prediction& predicted, const PairMeasurement& measurement)
{
  cv::Matx33d R = measurement.covariance;
  for (int i = 0; i < 3; ++i)
    R(i, i) = std::max(R(i, i), MIN_VARIANCE);
  const cv::Matx33d S = predicted.covariance + R;
  bool invertible = false;
  const cv::Matx33d Sinv = (0.5 * (S + S.t())).inv(cv::DECOMP_LU, &invertible);
  if (!invertible)
    return INFINITE;
  const cv::Vec3d innovation(measurement.pose.x - predicted.pose.x, measurement.pose.y - predicted.pose.y,
                             wrapAngle(measurement.pose.theta - predicted.pose.theta));
  return innovation.dot(Sinv * innovation);
}

std::vector<PairCandidate> pairCandidates(const RobotToPlace& robot, const std::vector<FloorBlob>& blobs,
                                          const std::vector<bool>& taken, double gate)
{
  const std::vector<std::size_t> fronts = freeOfColour(blobs, taken, robot.front);
  const std::vector<std::size_t> backs = freeOfColour(blobs, taken, robot.back);
  std::vector<PairCandidate> candidates;
  for (const std::size_t front : fronts)
    for (const std::size_t back : backs)
    {
      const MarkerOnFloor& backMarker = blobs[back].marker;
      const MarkerOnFloor& frontMarker = blobs[front].marker;
      // The gate's quick test first: it refuses most pairs (other robots'
      // markers) without the spacing's square roots and divisions.
      if ((robot.predicted && !mayPassGate(*robot.predicted, backMarker, frontMarker, gate)) ||
          !spacingAgrees(backMarker, frontMarker, robot.spacing))
        continue;
      PairCandidate candidate{front, back, measurePair(backMarker, frontMarker), 0.0};
      // Places far enough to overflow their covariance measure nothing.
      if (!allFinite(candidate.measurement.covariance))
        continue;
      candidate.cost = robot.predicted ? normalisedInnovation(*robot.predicted, candidate.measurement)
                                       : startingCost(candidate.measurement, robot.spacing);
      if (!std::isfinite(candidate.cost) || (robot.predicted && !(candidate.cost <= gate)))
        continue;
      candidates.push_back(candidate);
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const PairCandidate& a, const PairCandidate& b) { return a.cost < b.cost; });
  return candidates;
}

PairAssignment searchPairs(const std::vector<std::vector<PairCandidate>>& candidates,
                           const std::vector<double>& unchosenCost, std::size_t blobCount, std::size_t branchLimit)
{
  return JointSearch(candidates, unchosenCost, blobCount, branchLimit).run();
}

std::vector<std::optional<std::size_t>> assignPairs(const std::vector<std::vector<PairCandidate>>& candidates,
                                                    const std::vector<double>& unchosenCost,
                                                    std::size_t blobCount, std::size_t branchLimit)
{
  return searchPairs(candidates, unchosenCost, blobCount, branchLimit).chosen;
}

}  // namespace tandrik
