// Several robots placed and tracked together (see robot_tracks.h).
#include "floor/robot_tracks.h"

#include <algorithm>
#include <stdexcept>

namespace tandrik {

namespace {

// The exact search can take exponential time, so each stage stops after a
// number of branches past its first choice. Robots without a track have
// every pair of their colours that agrees with their spacing, or every
// pair at all when it is unknown (0.13 ms in the bench's
// robots12/start_among_clutter). Tracks' gates usually leave each a few
// candidates and their search ends long before its limit; but a coasting
// track's covariance grows until its gate admits every pair of its
// colours, and a few coasting twins among clutter would search for far
// longer than a frame lasts (170 ms to its end in the bench's
// robots12/coasting_twins_in_clutter, 0.4 ms at TRACKED_BRANCHES).
constexpr std::size_t STARTING_BRANCHES = 2000;

std::size_t colourPlace(const std::vector<std::string>& colourNames, const std::string& colour)
{
  const auto found = std::find(colourNames.begin(), colourNames.end(), colour);
  if (found == colourNames.end())
    throw std::invalid_argument("no colour class \"" + colour + "\"");
  return static_cast<std::size_t>(found - colourNames.begin());
}

// What leaving a robot without a track without a pair costs: more than
// every candidate of all robots together, so that as many robots as can
// start take a pair, and among such choices the one of the least cost.
double moreThanAllCandidates(const std::vector<std::vector<PairCandidate>>& candidates)
{
  double sum = 1.0;
  for (const std::vector<PairCandidate>& mine : candidates)
    if (!mine.empty())
      sum += mine.back().cost;  // the dearest: they come cheapest first
  return sum;
}

// Picks, for the robots that `chosen` (one a robot of `which`) names, their
// pairs, and marks their blobs taken.
void keepChosen(const std::vector<std::size_t>& which, const std::vector<std::vector<PairCandidate>>& candidates,
                const std::vector<std::optional<std::size_t>>& chosen, std::vector<std::optional<PairCandidate>>& pairs,
                std::vector<bool>& taken)
{
  for (std::size_t k = 0; k < which.size(); ++k)
  {
    if (!chosen[k])
      continue;
    const PairCandidate& pair = candidates[k][*chosen[k]];
    pairs[which[k]] = pair;
    taken[pair.front] = taken[pair.back] = true;
  }
}

}  // namespace

RobotTracks::RobotTracks(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
                         const TrackerSettings& settings)
    : gate_(settings.gate)
{
  for (const RobotConfig& config : robots)
  {
    // The assignment refuses a pair whose spacing disagrees before the
    // tracker sees it, whether it starts a track or goes on with one.
    TrackerSettings own = settings;
    own.markerSpacing = 0.0;
    Robot robot;
    robot.front = colourPlace(colourNames, config.front);
    robot.back = colourPlace(colourNames, config.back);
    robot.spacing = config.spacing;
    robot.tracker = PairTracker(own);
    robots_.push_back(robot);
  }
}

std::optional<std::vector<RobotFrame>> RobotTracks::frame(double stamp, const std::vector<FloorBlob>& blobs)
{
  const std::optional<std::vector<RobotToPlace>> toPlace = predictions(stamp);
  if (!toPlace)
    return std::nullopt;
  const std::vector<std::optional<PairCandidate>> pairs = choosePairs(*toPlace, blobs);
  std::vector<RobotFrame> frames;
  frames.reserve(robots_.size());
  for (std::size_t r = 0; r < robots_.size(); ++r)
    frames.push_back(track(robots_[r], stamp, pairs[r], blobs));
  return frames;
}

bool RobotTracks::timeWentBack(double stamp) const
{
  // Every tracker has seen every frame: the first speaks for all.
  return !robots_.empty() && robots_.front().tracker.timeWentBack(stamp);
}

void RobotTracks::restart()
{
  for (Robot& robot : robots_)
    robot.tracker.restart();
}

std::optional<std::vector<RobotToPlace>> RobotTracks::predictions(double stamp) const
{
  std::vector<RobotToPlace> toPlace;
  toPlace.reserve(robots_.size());
  for (const Robot& robot : robots_)
  {
    if (!robot.tracker.accepts(stamp))
      return std::nullopt;
    RobotToPlace one{robot.front, robot.back, robot.spacing, std::nullopt};
    // The track predicted to the frame, unless it has none then.
    if (const std::optional<TrackPrediction> predicted = robot.tracker.predicted(stamp))
      one.predicted = RobotToPlace::Prediction{predicted->pose, predicted->poseCovariance};
    toPlace.push_back(one);
  }
  return toPlace;
}

std::vector<std::optional<PairCandidate>> RobotTracks::choosePairs(const std::vector<RobotToPlace>& toPlace,
                                                                   const std::vector<FloorBlob>& blobs)
{
  std::vector<std::optional<PairCandidate>> pairs(toPlace.size());
  std::vector<bool> taken(blobs.size(), false);
  for (const bool withTrack : {true, false})
  {
    std::vector<std::size_t> which;
    std::vector<std::vector<PairCandidate>> candidates;
    for (std::size_t r = 0; r < toPlace.size(); ++r)
      if (toPlace[r].predicted.has_value() == withTrack)
      {
        which.push_back(r);
        candidates.push_back(pairCandidates(toPlace[r], blobs, taken, gate_));
      }
    // A track left without a measurement costs the gate, what its worst
    // acceptable one would: the assignment with the most tracks measured
    // is not bought with a worse fit than the gate allows.
    const std::vector<double> unchosen(which.size(), withTrack ? gate_ : moreThanAllCandidates(candidates));
    const PairAssignment assignment =
        searchPairs(candidates, unchosen, blobs.size(), withTrack ? TRACKED_BRANCHES : STARTING_BRANCHES);
    (withTrack ? lastSearch_.tracked : lastSearch_.starting) = assignment;
    keepChosen(which, candidates, assignment.chosen, pairs, taken);
  }
  return pairs;
}

RobotFrame RobotTracks::track(Robot& robot, double stamp, const std::optional<PairCandidate>& taken,
                              const std::vector<FloorBlob>& blobs)
{
  std::optional<PairMeasurement> measurement;
  if (taken)
    measurement = taken->measurement;
  // Every tracker accepted the stamp, so the tracker takes it: a refusal
  // here would be a tracker out of step with the rest.
  const std::optional<TrackFrame> accepted = robot.tracker.frame(stamp, measurement);
  if (!accepted)
    return RobotFrame();
  const TrackFrame& tracked = *accepted;
  if (tracked.trackId == 0)
    robot.id = 0;
  else if (tracked.trackId != robot.trackerId)
  {
    robot.trackerId = tracked.trackId;
    robot.id = ++lastId_;
  }

  RobotFrame frame;
  frame.trackId = robot.id;
  frame.age = tracked.age;
  frame.coasting = tracked.coasting;
  frame.innovation = tracked.innovation;
  frame.rejected = tracked.rejected;
  frame.rejectedTotal = tracked.rejectedTotal;
  frame.measured = taken.has_value() && !tracked.rejected && tracked.tracking();
  if (frame.measured)
  {
    frame.front = blobs[taken->front];
    frame.back = blobs[taken->back];
  }
  frame.pose = tracked.pose;
  frame.poseCovariance = tracked.poseCovariance;
  frame.twist = tracked.twist;
  frame.twistCovariance = tracked.twistCovariance;
  return frame;
}

}  // namespace tandrik
