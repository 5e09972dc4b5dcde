// Choosing markers for a set of robots among a frame's blobs: the candidate
// pairs of each robot (one blob of each of its two colours, refused when
// their distance disagrees with its spacing), scored against its track's
// prediction or, without a track, against its spacing; and the joint choice
// of at most one pair a robot, no blob in two, of the least total cost over
// the robots it is given, exact unless it stops at its branch limit.
// RobotTracks calls it twice a frame, tracked robots and then the rest, so
// a frame's choice is the least within each of those two sets, not over
// all robots at once.
#ifndef TANDRIK_ROBOT_ASSIGNMENT_H
#define TANDRIK_ROBOT_ASSIGNMENT_H

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "floor/floor_blobs.h"
#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"

namespace tandrik {

// What the assignment needs of a robot: its colours' places among the
// classes, its spacing (m, 0 unknown), and its track's pose predicted to
// this frame when it has a track.
struct RobotToPlace
{
  std::size_t front = 0;
  std::size_t back = 0;
  double spacing = 0.0;
  struct Prediction
  {
    PairPose pose;
    cv::Matx33d covariance;  // over (x, y, theta)
  };
  std::optional<Prediction> predicted;
};

// One way for a robot to take two blobs: their places in the frame's
// FloorBlob list, the pose they measure, and what taking them costs.
struct PairCandidate
{
  std::size_t front = 0;
  std::size_t back = 0;
  PairMeasurement measurement;
  double cost = 0.0;
};

// Whether the distance between the markers at `back` and `front` lies
// within 3 of its standard deviations of `spacing` (always, for spacing 0),
// as the tracker checks the pair's: the distance and its variance as
// measurePair gives them.
bool spacingAgrees(const MarkerOnFloor& back, const MarkerOnFloor& front, double spacing);

// The normalised innovation squared of `measurement` against `predicted`:
// v^T (P + R)^-1 v, the heading's difference wrapped into (-pi, pi], R's
// variances raised to MIN_VARIANCE, as the tracker's gate computes it.
// Infinite when P + R cannot be inverted.
double normalisedInnovation(const RobotToPlace::Prediction& predicted, const PairMeasurement& measurement);

// The robot's candidates among `blobs` not yet `taken`, cheapest first: each
// pair of one blob of its front colour and one of its back colour (pose
// from back to front, as measurePair gives it from red to green) whose
// spacing agrees. With a prediction, a pair costs its normalised
// innovation and is refused above `gate`; without, a pair costs its
// spacing's deviation squared in standard deviations, ((d - s) / sigma)^2,
// or, for an unknown spacing, its distance in metres: the closest pair.
std::vector<PairCandidate> pairCandidates(const RobotToPlace& robot, const std::vector<FloorBlob>& blobs,
                                          const std::vector<bool>& taken, double gate);

// The outcome of the joint choice: for each robot the place of its chosen
// candidate, or none; the branches searched (steps of the depth-first
// search that went past its limit's test); and whether the search ran to
// its end. Only then is `chosen` proven the least; stopped, it is the best
// of the branches searched, which may or may not be.
struct PairAssignment
{
  std::vector<std::optional<std::size_t>> chosen;
  std::size_t branches = 0;
  bool complete = true;
};

// The joint choice: no blob goes to two robots, and the sum of the chosen
// candidates' costs plus `unchosenCost[r]` for each robot r left without one
// is the least there is (of equal sums, the first in the search's order:
// robot 0's candidates in their order and then none, for each of them robot
// 1's likewise, and so on). By depth-first branch and bound: a branch is cut
// when its cost so far plus, for each robot still to choose, its cheapest
// candidate that uses no blob already taken (or its unchosen cost, if less)
// reaches the best sum found. Its time grows with the number of candidates
// that compete for blobs and can grow exponentially: after `branchLimit`
// branches past the first choice found, the search stops with the best
// found so far (the first being each robot in turn taking its cheapest free
// candidate), and says it is not complete.
PairAssignment searchPairs(const std::vector<std::vector<PairCandidate>>& candidates,
                           const std::vector<double>& unchosenCost, std::size_t blobCount,
                           std::size_t branchLimit = std::numeric_limits<std::size_t>::max());

// searchPairs' choice alone.
std::vector<std::optional<std::size_t>> assignPairs(
    const std::vector<std::vector<PairCandidate>>& candidates, const std::vector<double>& unchosenCost,
    std::size_t blobCount, std::size_t branchLimit = std::numeric_limits<std::size_t>::max());

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_ASSIGNMENT_H
