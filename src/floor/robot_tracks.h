// Several robots followed on one camera: each frame, every robot's markers
// chosen among the frame's blobs on the floor in two stages (those with a
// track first, all together by their predictions; then those without, all
// together from the blobs left), and every robot's pair tracked by the
// pair's own filter. Each stage's choice is the least within it, unless its
// search stops at its branch limit; the two stages are not one joint least:
// a track takes the pair it fits best even where leaving it to a robot
// without a track would cost less in all. Track ids come from one counter,
// so that no two tracks ever share one.
#ifndef TANDRIK_ROBOT_TRACKS_H
#define TANDRIK_ROBOT_TRACKS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "floor/floor_blobs.h"
#include "floor/floor_geometry.h"
#include "floor/pair_tracker.h"
#include "floor/robot_assignment.h"
#include "floor/robot_config.h"

namespace tandrik {

// One robot's account of one frame.
struct RobotFrame
{
  bool measured = false;       // both markers found, paired and taken this frame
  std::uint32_t trackId = 0;   // 0: no track now; a new one after each loss; never shared
  double age = 0.0;            // seconds since its track began
  bool coasting = false;       // the track lives on without a measurement this frame
  double innovation = std::numeric_limits<double>::quiet_NaN();  // NIS of the measurement taken
  bool rejected = false;       // the tracker refused the pair taken
  std::uint32_t rejectedTotal = 0;

  PairPose pose;                // filtered, in the floor frame
  cv::Matx33d poseCovariance;   // over (x, y, theta)
  cv::Vec3d twist;              // (forward, left, yaw rate) in the robot's own frame
  cv::Matx33d twistCovariance;

  std::optional<FloorBlob> front;  // the blobs taken this frame
  std::optional<FloorBlob> back;

  bool tracking() const { return trackId != 0; }
};

class RobotTracks
{
public:
  // `robots` as robotsError passes them against `colourNames`, the classes
  // in the order the frames' blobs come in; each tracked with `settings`
  // (its markerSpacing unused: each robot's pairs are refused by its own
  // spacing as they are chosen). Throws std::invalid_argument for a colour
  // not among `colourNames`.
  RobotTracks(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
              const TrackerSettings& settings = TrackerSettings());

  // One frame at `stamp` (seconds, the frame's own), with its blobs placed:
  // an account for every robot in the configured order. Empty when `stamp`
  // is not after the previous frame's: that frame is refused and nothing
  // changes, as the pair's tracker refuses it.
  std::optional<std::vector<RobotFrame>> frame(double stamp, const std::vector<FloorBlob>& blobs);

  // Time that went back, as PairTracker::timeWentBack tells it.
  bool timeWentBack(double stamp) const;
  // Ends every track and forgets the last frame's stamp; ids go on.
  void restart();

  std::size_t size() const { return robots_.size(); }

  // The branches past its first choice after which each stage's search
  // stops with the best found; the tracked stage's is the larger, as its
  // candidates are usually few.
  static constexpr std::size_t TRACKED_BRANCHES = 10000;

  // The last frame's two searches: the tracked robots' and the others'
  // (their choices' places among each stage's robots, in configured
  // order), with the branches each searched and whether it ran to its end.
  struct Searches
  {
    PairAssignment tracked;
    PairAssignment starting;
  };
  const Searches& lastSearches() const { return lastSearch_; }

private:
  struct Robot
  {
    std::size_t front = 0;
    std::size_t back = 0;
    double spacing = 0.0;
    PairTracker tracker;
    std::uint32_t trackerId = 0;  // the tracker's own id of the track that `id` names
    std::uint32_t id = 0;
  };

  // The robots to place, each with its track's prediction to `stamp` if it
  // has a track then; empty for a stamp not after the last.
  std::optional<std::vector<RobotToPlace>> predictions(double stamp) const;
  // The pairs taken: those with a track first, then the rest from the
  // blobs left; each stage's search kept in lastSearch_.
  std::vector<std::optional<PairCandidate>> choosePairs(const std::vector<RobotToPlace>& toPlace,
                                                        const std::vector<FloorBlob>& blobs);
  RobotFrame track(Robot& robot, double stamp, const std::optional<PairCandidate>& taken,
                   const std::vector<FloorBlob>& blobs);

  std::vector<Robot> robots_;
  double gate_ = 0.0;
  std::uint32_t lastId_ = 0;
  Searches lastSearch_;
};

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_TRACKS_H
