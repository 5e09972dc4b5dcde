// Choosing the robots' markers: the exact joint assignment on tables of
// costs, and on a few blobs placed by hand, what a robot takes or is
// refused.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "floor/floor_blobs.h"
#include "floor/robot_assignment.h"
#include "floor/robot_tracks.h"

namespace tandrik {

namespace {

using Choice = std::vector<std::optional<std::size_t>>;

PairCandidate costing(std::size_t front, std::size_t back, double cost)
{
  PairCandidate candidate;
  candidate.front = front;
  candidate.back = back;
  candidate.cost = cost;
  return candidate;
}

TEST(RobotAssignment, TheJointChoiceIsTheLeastTotalCost)
{
  const double GATE = 11.34;
  const struct
  {
    const char* what;
    std::vector<std::vector<PairCandidate>> candidates;
    Choice chosen;
  } cases[] = {
      // Greedy, the cheapest first, gives P its 1 and Q its 10: 11. Both
      // otherwise: 2 + 1.5.
      {"joint beats greedy",
       {{costing(0, 1, 1.0), costing(2, 3, 2.0)}, {costing(0, 1, 1.5), costing(2, 3, 10.0)}},
       {1, 0}},
      {"one pair wanted by two goes to the cheaper", {{costing(0, 1, 2.0)}, {costing(0, 1, 1.0)}}, {std::nullopt, 0}},
      {"one shared blob is one robot's", {{costing(0, 1, 1.0)}, {costing(0, 2, 3.0)}}, {0, std::nullopt}},
      // Giving Q its only pair costs P its best: 4 + 3 against 1 + gate.
      {"leaving one out costs the gate",
       {{costing(0, 1, 1.0), costing(2, 3, 4.0)}, {costing(0, 1, 3.0)}},
       {1, 0}},
      {"a pair dearer than the gate is not worth taking", {{costing(0, 1, 12.0)}}, {std::nullopt}},
      // A chain: P's cheapest is Q's, Q's other is R's only. Greedy, each
      // robot in turn its cheapest free pair, gives P 1, Q 2 and leaves R
      // out: 14.34. All three measured only by P and Q giving way: 4.
      {"a chain of three",
       {{costing(0, 1, 1.0), costing(4, 5, 2.0)}, {costing(0, 1, 1.0), costing(2, 3, 2.0)},
        {costing(2, 3, 1.0)}},
       {1, 0, 0}},
      {"no robots", {}, {}},
  };
  for (const auto& c : cases)
  {
    const std::vector<double> unchosen(c.candidates.size(), GATE);
    EXPECT_EQ(assignPairs(c.candidates, unchosen, 6), c.chosen) << c.what;
  }
}

// Stopped at once, the search keeps its first choice: each robot in turn
// its cheapest free candidate. A few branches more find the joint optimum.
TEST(RobotAssignment, AtItsBranchLimitTheSearchKeepsTheBestFound)
{
  const std::vector<std::vector<PairCandidate>> candidates = {{costing(0, 1, 1.0), costing(2, 3, 2.0)},
                                                              {costing(0, 1, 1.5), costing(2, 3, 10.0)}};
  const std::vector<double> unchosen(2, 11.34);
  EXPECT_EQ(assignPairs(candidates, unchosen, 4, 0), (Choice{0, 1}));
  EXPECT_EQ(assignPairs(candidates, unchosen, 4, 20), (Choice{1, 0}));
}

// Every choice, in the search's order (robot 0 most significant; each
// robot's candidates in their order, then none), the first of the least
// total kept; no blob in two pairs.
struct BruteForce
{
  const std::vector<std::vector<PairCandidate>>& candidates;
  const std::vector<double>& unchosen;
  std::vector<int> used;
  Choice current, best;
  double bestCost = std::numeric_limits<double>::infinity();

  void from(std::size_t robot, double cost)
  {
    if (robot == candidates.size())
    {
      if (cost < bestCost)
      {
        bestCost = cost;
        best = current;
      }
      return;
    }
    for (std::size_t i = 0; i < candidates[robot].size(); ++i)
    {
      const PairCandidate& c = candidates[robot][i];
      if (used[c.front] || used[c.back])
        continue;
      ++used[c.front];
      ++used[c.back];
      current[robot] = i;
      from(robot + 1, cost + c.cost);
      --used[c.front];
      --used[c.back];
    }
    current[robot].reset();
    from(robot + 1, cost + unchosen[robot]);
  }
};

// Small random tables: 3 to 6 robots of 0 to 4 candidates each among 7
// blobs, so that they share blobs; costs and each robot's cost of being
// left out in halves, so that equal sums are common and exact.
TEST(RobotAssignment, TheSearchFindsWhatTryingEveryChoiceFinds)
{
  constexpr std::size_t BLOBS = 7;
  for (unsigned seed = 1; seed <= 300; ++seed)
  {
    std::mt19937 random(seed);
    const auto upTo = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    std::vector<std::vector<PairCandidate>> candidates(3 + upTo(3));
    std::vector<double> unchosen;
    for (std::vector<PairCandidate>& mine : candidates)
    {
      for (int k = upTo(4); k > 0; --k)
      {
        const std::size_t front = upTo(BLOBS - 1);
        const std::size_t back = (front + 1 + upTo(BLOBS - 2)) % BLOBS;
        mine.push_back(costing(front, back, 0.5 * (1 + upTo(7))));
      }
      // Cheapest first, as pairCandidates gives them.
      std::stable_sort(mine.begin(), mine.end(),
                       [](const PairCandidate& a, const PairCandidate& b) { return a.cost < b.cost; });
      unchosen.push_back(0.5 * (2 + upTo(8)));
    }
    BruteForce every{candidates, unchosen, std::vector<int>(BLOBS, 0), Choice(candidates.size()),
                     Choice(candidates.size())};
    every.from(0, 0.0);
    const PairAssignment found = searchPairs(candidates, unchosen, BLOBS);
    EXPECT_EQ(found.chosen, every.best) << "seed " << seed;
    EXPECT_TRUE(found.complete) << "seed " << seed;
  }
}

// A blob of class `colour` at `place` (m), each axis of its place 1 mm.
FloorBlob blobOn(std::size_t colour, std::size_t index, const cv::Point2d& place)
{
  FloorBlob blob;
  blob.colour = colour;
  blob.index = index;
  blob.marker.point = place;
  blob.marker.covariance = 1e-6 * cv::Matx22d::eye();
  return blob;
}

const std::vector<std::string> COLOURS = {"green", "red", "blue"};
constexpr std::size_t GREEN = 0, RED = 1, BLUE = 2;

TEST(RobotAssignment, ABlobWantedByTwoRobotsGoesToOne)
{
  RobotTracks tracks({{"alpha", "green", "red", 0.15, ""}, {"bravo", "green", "blue", 0.15, ""}}, COLOURS);
  const std::vector<FloorBlob> blobs = {blobOn(GREEN, 0, {0, 0}), blobOn(RED, 0, {0.15, 0}),
                                        blobOn(BLUE, 0, {0, 0.15})};
  const std::vector<RobotFrame> frame = *tracks.frame(1.0, blobs);
  EXPECT_NE(frame[0].measured, frame[1].measured);
  for (const RobotFrame& robot : frame)
  {
    if (robot.measured)
    {
      EXPECT_EQ(robot.front->colour, GREEN);
    }
  }
}

// Markers 1 mm a axis: their distance's standard deviation is sqrt(2) mm,
// so 3 of them 4.24 mm.
TEST(RobotAssignment, APairWhoseDistanceDisagreesWithTheSpacingIsRefused)
{
  const struct
  {
    double spacing, distance;
    bool measured;
  } cases[] = {
      {0.15, 0.15, true}, {0.15, 0.154, true}, {0.15, 0.1546, false}, {0.15, 0.1455, false},
      {0.15, 0.1458, true}, {0.0, 0.4, true},
  };
  for (const auto& c : cases)
  {
    RobotTracks tracks({{"alpha", "green", "red", c.spacing, ""}}, COLOURS);
    const std::vector<FloorBlob> blobs = {blobOn(GREEN, 0, {c.distance, 0}), blobOn(RED, 0, {0, 0})};
    const std::vector<RobotFrame> frame = *tracks.frame(1.0, blobs);
    EXPECT_EQ(frame[0].measured, c.measured) << c.spacing << " " << c.distance;
    EXPECT_EQ(frame[0].tracking(), c.measured) << c.spacing << " " << c.distance;
  }
}

// A track predicted at the origin heading along x, its place's variance
// 1e-6 m^2 along x alone; the markers' 1e-8 m^2 each a axis, so the pair's
// midpoint's 0.5e-8 (and at least MIN_VARIANCE, 1e-9). Both covariances
// diagonal: a pair shifted by dx along x has NIS dx^2 / (1e-6 + 0.5e-8),
// at the gate for dx = sqrt(11.34 * 1.005e-6) = 3.37587 mm.
TEST(RobotAssignment, APairIsTakenJustInsideTheGateAndRefusedJustOutside)
{
  const double GATE = 11.34, EDGE = std::sqrt(GATE * 1.005e-6);
  RobotToPlace robot{GREEN, RED, 0.0, RobotToPlace::Prediction{PairPose{0.0, 0.0, 0.0},
                                                               cv::Matx33d::diag(cv::Vec3d(1e-6, 0.0, 1e-4))}};
  for (const auto& [dx, taken] : {std::pair{0.999 * EDGE, true}, std::pair{1.001 * EDGE, false},
                                  std::pair{-0.999 * EDGE, true}, std::pair{-1.001 * EDGE, false}})
  {
    std::vector<FloorBlob> blobs = {blobOn(GREEN, 0, {dx + 0.075, 0}), blobOn(RED, 0, {dx - 0.075, 0})};
    for (FloorBlob& blob : blobs)
      blob.marker.covariance = 1e-8 * cv::Matx22d::eye();
    const std::vector<PairCandidate> candidates = pairCandidates(robot, blobs, {false, false}, GATE);
    ASSERT_EQ(candidates.size(), taken ? 1u : 0u) << dx;
    if (taken)
    {
      EXPECT_NEAR(candidates[0].cost, dx * dx / 1.005e-6, 1e-6) << dx;
    }
  }
}

// Two twins tracked apart; then one twin's markers alone, where the other
// was: the other takes them, heading as its own colours say.
TEST(RobotAssignment, TrackedTwinsTakeThePairsTheirPredictionsFit)
{
  RobotTracks tracks({{"left", "green", "red", 0.15, ""}, {"right", "red", "green", 0.15, ""}}, COLOURS);
  const std::vector<FloorBlob> both = {blobOn(GREEN, 0, {0.15, 1}), blobOn(RED, 0, {0, 1}),
                                       blobOn(RED, 1, {0, -1}), blobOn(GREEN, 1, {0.15, -1})};
  std::vector<RobotFrame> frame;
  for (int i = 0; i < 5; ++i)
    frame = *tracks.frame(i / 30.0, both);
  ASSERT_TRUE(frame[0].measured && frame[1].measured);
  const std::uint32_t leftId = frame[0].trackId, rightId = frame[1].trackId;
  EXPECT_NE(leftId, rightId);
  // Where each was first seen decides which is which: the joint choice
  // gives the first robot the first pair found of the least cost.
  const double leftY = frame[0].pose.y;
  const std::vector<FloorBlob> oneAtRight = leftY > 0 ? std::vector<FloorBlob>{both[2], both[3]}
                                                      : std::vector<FloorBlob>{both[0], both[1]};
  frame = *tracks.frame(5 / 30.0, oneAtRight);
  EXPECT_FALSE(frame[0].measured);
  EXPECT_TRUE(frame[0].coasting);
  EXPECT_EQ(frame[0].trackId, leftId);
  ASSERT_TRUE(frame[1].measured);
  EXPECT_EQ(frame[1].trackId, rightId);
  // The right twin's front is red: heading from green to red.
  EXPECT_NEAR(std::abs(frame[1].pose.theta), M_PI, 0.01);
}

TEST(RobotAssignment, AFrameNotAfterTheLastIsRefused)
{
  RobotTracks tracks({{"alpha", "green", "red", 0.15, ""}}, COLOURS);
  const std::vector<FloorBlob> blobs = {blobOn(GREEN, 0, {0.15, 0}), blobOn(RED, 0, {0, 0})};
  ASSERT_TRUE(tracks.frame(2.0, blobs));
  EXPECT_FALSE(tracks.frame(2.0, blobs));
  EXPECT_FALSE(tracks.frame(1.9, blobs));
  const std::optional<std::vector<RobotFrame>> next = tracks.frame(2.1, blobs);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[0].trackId, 1u);
}

// Time that went back (a recording played again) ends every track; the
// next frame begins new ones under new ids.
TEST(RobotAssignment, ARestartEndsEveryTrackAndTheIdsGoOn)
{
  RobotTracks tracks({{"alpha", "green", "red", 0.15, ""}, {"bravo", "blue", "red", 0.15, ""}}, COLOURS);
  const std::vector<FloorBlob> blobs = {blobOn(GREEN, 0, {0.15, 0}), blobOn(RED, 0, {0, 0}),
                                        blobOn(BLUE, 0, {0.15, 1}), blobOn(RED, 1, {0, 1})};
  std::vector<RobotFrame> frame = *tracks.frame(10.0, blobs);
  ASSERT_EQ(frame[0].trackId, 1u);
  ASSERT_EQ(frame[1].trackId, 2u);
  EXPECT_FALSE(tracks.timeWentBack(10.0));
  EXPECT_TRUE(tracks.timeWentBack(5.0));
  tracks.restart();
  const std::optional<std::vector<RobotFrame>> again = tracks.frame(5.0, blobs);
  ASSERT_TRUE(again);
  frame = *again;
  EXPECT_EQ(frame[0].trackId, 3u);
  EXPECT_EQ(frame[1].trackId, 4u);
  EXPECT_EQ(frame[0].age, 0.0);
}

// Six twins of unknown spacing seen once (so their speed is unknown), then
// unseen for 0.47 s: coasting, their gates have grown to take many pairs of
// 8 green and 8 red blobs scattered among them. Searched to its end that frame's choice
// takes over a hundred thousand branches; it stops at its limit, and
// says so.
TEST(RobotAssignment, CoastingTwinsAmongClutterSearchNoMoreThanTheirLimit)
{
  std::vector<RobotConfig> twins;
  std::vector<FloorBlob> pairs;
  for (int i = 0; i < 6; ++i)
  {
    twins.push_back({"twin" + std::to_string(i), "green", "red", 0.0, ""});
    pairs.push_back(blobOn(GREEN, static_cast<std::size_t>(i), {0.15, 0.4 * i}));
    pairs.push_back(blobOn(RED, static_cast<std::size_t>(i), {0.0, 0.4 * i}));
  }
  RobotTracks tracks(twins, COLOURS);
  tracks.frame(0.0, pairs);
  for (int i = 1; i < 15; ++i)
    tracks.frame(i / 30.0, {});
  std::mt19937 random(7);
  std::uniform_real_distribution<double> across(-0.1, 0.25), along(0.6, 1.4);
  std::vector<FloorBlob> clutter;
  for (std::size_t i = 0; i < 8; ++i)
  {
    clutter.push_back(blobOn(GREEN, i, {across(random), along(random)}));
    clutter.push_back(blobOn(RED, i, {across(random), along(random)}));
  }
  const std::vector<RobotFrame> frame = *tracks.frame(15 / 30.0, clutter);
  for (const RobotFrame& twin : frame)
    ASSERT_TRUE(twin.tracking());
  const RobotTracks::Searches& searched = tracks.lastSearches();
  EXPECT_FALSE(searched.tracked.complete);
  // The limit counts past the first choice, whose path is a step for each
  // twin and one at its end.
  EXPECT_LE(searched.tracked.branches, RobotTracks::TRACKED_BRANCHES + twins.size() + 1);
  // The best found still measures every twin, no blob in two.
  std::set<std::pair<std::size_t, std::size_t>> taken;
  for (const RobotFrame& twin : frame)
  {
    ASSERT_TRUE(twin.measured);
    EXPECT_TRUE(taken.insert({twin.front->colour, twin.front->index}).second);
    EXPECT_TRUE(taken.insert({twin.back->colour, twin.back->index}).second);
  }
}

// Through the scaling H = diag(s, s, 1) the Jacobian is s I: a centroid's
// covariance is (s sigma)^2 I, whichever way it is placed.
TEST(FloorBlobs, BlobsArePlacedWithTheirCovarianceAndThoseWithoutPlaceLeftOut)
{
  const double s = 0.002, sigma = 0.5;
  const cv::Matx33d H(s, 0, 0, 0, s, 0, 0, 0, 1);
  const ClassBlobs blobs = {{ContourBlob{100, {100, 200}, {}}, ContourBlob{100, {300, 50}, {}}}, {ContourBlob{100, {10, 20}, {}}}};
  const PixelsToFloor throughH = [&](const std::vector<cv::Point2d>& pixels, std::vector<cv::Point2d>& floor,
                                     std::vector<bool>& found) {
    floor.clear();
    found.clear();
    for (const cv::Point2d& p : pixels)
    {
      // Left of column 5 lies beyond this map's horizon.
      found.push_back(p.x >= 5);
      floor.push_back(s * p);
    }
  };
  const ClassBlobs withOneBeyond = {{ContourBlob{100, {100, 200}, {}}, ContourBlob{100, {2, 50}, {}}}, {ContourBlob{100, {10, 20}, {}}}};
  for (const std::vector<FloorBlob>& placed :
       {placeBlobsByHomography(blobs, H, sigma, 0.0), placeBlobsThrough(blobs, throughH, sigma, 0.0),
        placeBlobsThrough(withOneBeyond, throughH, sigma, 0.0)})
  {
    ASSERT_GE(placed.size(), 2u);
    EXPECT_EQ(placed.front().colour, 0u);
    EXPECT_EQ(placed.back().colour, 1u);
    EXPECT_EQ(placed.back().index, 0u);
    EXPECT_NEAR(placed.back().marker.point.x, 0.02, 1e-12);
    EXPECT_NEAR(placed.back().marker.point.y, 0.04, 1e-12);
    for (const FloorBlob& blob : placed)
    {
      EXPECT_NEAR(blob.marker.covariance(0, 0), s * s * sigma * sigma, 1e-15);
      EXPECT_NEAR(blob.marker.covariance(1, 1), s * s * sigma * sigma, 1e-15);
      EXPECT_NEAR(blob.marker.covariance(0, 1), 0.0, 1e-15);
    }
  }
  EXPECT_EQ(placeBlobsThrough(withOneBeyond, throughH, sigma, 0.0).size(), 2u);
}

}  // namespace

}  // namespace tandrik
