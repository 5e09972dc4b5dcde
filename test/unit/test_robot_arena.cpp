// Several robots driven for 10 s at 30 frames a second under a pinhole
// camera: six of distinct colour sets (some sharing a colour), one of them
// leaving the view and coming back, and two twins that pass close by each
// other. Their markers' pixel centres are shaken by a known Gaussian noise,
// listed in shuffled order among a few clutter blobs, placed through the
// camera's homography and followed by RobotTracks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "floor/floor_blobs.h"
#include "floor/floor_geometry.h"
#include "floor/robot_config.h"
#include "floor/robot_tracks.h"

namespace tandrik {

namespace {

constexpr double FRAME = 1.0 / 30.0;  // seconds
constexpr int FRAMES = 300;
constexpr double PIXEL_SIGMA = 0.5;   // px, each image axis of each centroid
constexpr double SPACING = 0.15;      // m between each robot's markers
constexpr int CLUTTER = 3;            // stray blobs a frame
constexpr double CHI2_3_997 = 14.156; // chi-square's 99.7 % for three degrees of freedom
const cv::Size IMAGE(1280, 960);
const std::vector<std::string> COLOURS = {"green", "red", "blue", "yellow", "magenta", "cyan"};

// A camera 2.5 m above the floor's origin looking down, tilted 5 degrees,
// f = 800 px: the floor's image by K [r1 r2 t], 3 mm a pixel or so.
cv::Matx33d floorToImage()
{
  const cv::Matx33d K(800, 0, 639.5, 0, 800, 479.5, 0, 0, 1);
  // Looking straight down: image right is the floor's -y, image down its -x.
  const cv::Matx33d down(0, -1, 0, -1, 0, 0, 0, 0, -1);
  const double tilt = 5.0 * M_PI / 180.0;
  const cv::Matx33d tilted = cv::Matx33d(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt),
                                         std::cos(tilt)) * down;
  const cv::Vec3d t = -(tilted * cv::Vec3d(0, 0, 2.5));
  const cv::Matx33d Rt(tilted(0, 0), tilted(0, 1), t[0], tilted(1, 0), tilted(1, 1), t[1], tilted(2, 0),
                       tilted(2, 1), t[2]);
  return K * Rt;
}

cv::Point2d project(const cv::Point2d& floor)
{
  const cv::Vec3d p = floorToImage() * cv::Vec3d(floor.x, floor.y, 1.0);
  return cv::Point2d(p[0] / p[2], p[1] / p[2]);
}

bool inImage(const cv::Point2d& pixel)
{
  return pixel.x >= 0 && pixel.y >= 0 && pixel.x <= IMAGE.width - 1 && pixel.y <= IMAGE.height - 1;
}

// Where a wheeled robot is and how it moves: its pose on the floor, its
// forward speed and its yaw rate (it never moves sideways).
struct Motion
{
  double x, y, theta, forward, omega;
};
using Drive = std::function<Motion(double t)>;

// Forward along a circle about (cx, cy), counter-clockwise for omega > 0.
Drive circle(double cx, double cy, double radius, double omega, double phase)
{
  return [=](double t) {
    const double around = phase + omega * t;
    const double heading = around + (omega > 0 ? M_PI / 2 : -M_PI / 2);
    return Motion{cx + radius * std::cos(around), cy + radius * std::sin(around), heading,
                  radius * std::abs(omega), omega};
  };
}

Drive line(double x0, double y, double theta, double speed)
{
  return [=](double t) {
    return Motion{x0 + speed * t * std::cos(theta), y + speed * t * std::sin(theta), theta, speed, 0.0};
  };
}

// Facing -y, out beyond the image's edge (y below -2.2 m from 2.8 s to
// 7.2 s) and back, in reverse.
Motion outAndBack(double t)
{
  const double w = M_PI / 10.0;
  return Motion{0.0, -1.0 - 1.5 * std::sin(w * t), -M_PI / 2, 1.5 * w * std::cos(w * t), 0.0};
}

struct Driven
{
  RobotConfig config;
  Drive drive;
};

const std::vector<Driven>& arenaRobots()
{
  static const std::vector<Driven> robots = {
      {{"alpha", "green", "blue", SPACING, ""}, circle(0.6, 1.0, 0.35, 0.8, 0.0)},
      {{"bravo", "red", "blue", SPACING, ""}, circle(-0.7, 1.0, 0.3, -0.9, 1.0)},
      {{"charlie", "yellow", "magenta", SPACING, ""}, circle(0.6, -1.0, 0.35, 0.5, 2.0)},
      {{"delta", "cyan", "yellow", SPACING, ""}, circle(-0.8, -0.9, 0.3, -0.6, 3.0)},
      {{"echo", "blue", "magenta", SPACING, ""}, circle(0.0, 1.0, 0.2, 1.0, 4.0)},
      {{"rover", "cyan", "green", SPACING, ""}, outAndBack},
      // Twins: the same two colours, one declared the other way round;
      // 0.1 m apart sideways as they pass at 5 s.
      {{"twin_a", "green", "red", SPACING, ""}, line(-1.0, -0.05, 0.0, 0.2)},
      {{"twin_b", "red", "green", SPACING, ""}, line(1.0, 0.05, M_PI, 0.2)},
  };
  return robots;
}

std::size_t colourOf(const std::string& name)
{
  return static_cast<std::size_t>(std::find(COLOURS.begin(), COLOURS.end(), name) - COLOURS.begin());
}

// A robot's markers on the floor: front ahead of its pose, back behind.
cv::Point2d frontOf(const Motion& m) { return {m.x + SPACING / 2 * std::cos(m.theta), m.y + SPACING / 2 * std::sin(m.theta)}; }
cv::Point2d backOf(const Motion& m) { return {m.x - SPACING / 2 * std::cos(m.theta), m.y - SPACING / 2 * std::sin(m.theta)}; }

// How robot `named` sees robot `physical`'s motion: the same, or, for a
// twin whose front is the other's back, turned about and driving backwards.
Motion asSeenBy(const RobotConfig& named, const RobotConfig& physical, const Motion& m)
{
  if (named.front == physical.front)
    return m;
  return Motion{m.x, m.y, std::remainder(m.theta + M_PI, 2 * M_PI), -m.forward, m.omega};
}

ContourBlob blobAt(const cv::Point2d& pixel)
{
  return ContourBlob{120.0, pixel, cv::Rect(static_cast<int>(pixel.x) - 6, static_cast<int>(pixel.y) - 6, 13, 13)};
}

struct ArenaRun
{
  std::vector<std::vector<Motion>> truth;   // [frame][robot]
  std::vector<std::vector<bool>> bothShown; // [frame][robot]
  std::vector<std::vector<RobotFrame>> tracked;
};

ArenaRun drive()
{
  const std::vector<Driven>& robots = arenaRobots();
  std::vector<RobotConfig> configs;
  for (const Driven& d : robots)
    configs.push_back(d.config);
  RobotTracks tracks(configs, COLOURS);
  const cv::Matx33d imageToFloor = homographyFacingTheFloor(floorToImage().inv(), IMAGE);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, PIXEL_SIGMA);
  std::uniform_real_distribution<double> column(0, IMAGE.width - 1), row(0, IMAGE.height - 1);
  std::uniform_int_distribution<std::size_t> anyColour(0, COLOURS.size() - 1);

  ArenaRun run;
  for (int i = 0; i < FRAMES; ++i)
  {
    const double t = i * FRAME;
    ClassBlobs blobs(COLOURS.size());
    run.truth.emplace_back();
    run.bothShown.emplace_back();
    for (const Driven& d : robots)
    {
      const Motion m = d.drive(t);
      run.truth.back().push_back(m);
      const cv::Point2d front = project(frontOf(m)), back = project(backOf(m));
      run.bothShown.back().push_back(inImage(front) && inImage(back));
      for (const auto& [colour, pixel] : {std::pair{d.config.front, front}, std::pair{d.config.back, back}})
        if (inImage(pixel))
          blobs[colourOf(colour)].push_back(blobAt(pixel + cv::Point2d(noise(random), noise(random))));
    }
    for (int k = 0; k < CLUTTER; ++k)
      blobs[anyColour(random)].push_back(blobAt(cv::Point2d(column(random), row(random))));
    for (std::vector<ContourBlob>& list : blobs)
      std::shuffle(list.begin(), list.end(), random);

    const std::optional<std::vector<RobotFrame>> frame =
        tracks.frame(50.0 + t, placeBlobsByHomography(blobs, imageToFloor, PIXEL_SIGMA, 0.0));
    if (!frame)
      ADD_FAILURE() << "frame " << i << " refused";
    run.tracked.push_back(frame ? *frame : std::vector<RobotFrame>(robots.size()));
  }
  return run;
}

const ArenaRun& arenaRun()
{
  static const ArenaRun run = drive();
  return run;
}

// Which robot each name follows: itself, or for a twin the one of its
// twins nearest at its first tracked frame (names go to twins as first seen).
std::vector<std::size_t> followed(const ArenaRun& run)
{
  const std::vector<Driven>& robots = arenaRobots();
  std::vector<std::size_t> physical(robots.size());
  for (std::size_t r = 0; r < robots.size(); ++r)
  {
    physical[r] = r;
    for (std::size_t i = 0; i < run.tracked.size(); ++i)
    {
      const RobotFrame& f = run.tracked[i][r];
      if (!f.tracking())
        continue;
      double nearest = INFINITY;
      for (std::size_t p = 0; p < robots.size(); ++p)
      {
        const Motion& m = run.truth[i][p];
        const double distance = std::hypot(f.pose.x - m.x, f.pose.y - m.y);
        if (sameColourSet(robots[r].config.front, robots[r].config.back, robots[p].config.front, robots[p].config.back) &&
            distance < nearest)
        {
          nearest = distance;
          physical[r] = p;
        }
      }
      break;
    }
  }
  return physical;
}

// The truth for name `r` at frame `i`.
Motion truthOf(const ArenaRun& run, const std::vector<std::size_t>& physical, std::size_t r, std::size_t i)
{
  const std::vector<Driven>& robots = arenaRobots();
  return asSeenBy(robots[r].config, robots[physical[r]].config, run.truth[i][physical[r]]);
}

double median(std::vector<double> values)
{
  if (values.empty())
    return NAN;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

double poseNees(const RobotFrame& f, const Motion& truth)
{
  const cv::Vec3d error(f.pose.x - truth.x, f.pose.y - truth.y, std::remainder(f.pose.theta - truth.theta, 2 * M_PI));
  return error.dot(f.poseCovariance.inv() * error);
}

TEST(RobotArena, EveryRobotIsMeasuredAndPlacedWithAnHonestCovariance)
{
  const ArenaRun& run = arenaRun();
  const std::vector<std::size_t> physical = followed(run);
  for (std::size_t r = 0; r < arenaRobots().size(); ++r)
  {
    const std::string& name = arenaRobots()[r].config.name;
    int shown = 0, measured = 0, inside = 0;
    std::vector<double> place, heading, nees;
    for (std::size_t i = 0; i < run.tracked.size(); ++i)
    {
      const RobotFrame& f = run.tracked[i][r];
      if (run.bothShown[i][physical[r]])
      {
        ++shown;
        measured += f.measured;
      }
      if (!f.tracking())
        continue;
      const Motion truth = truthOf(run, physical, r, i);
      place.push_back(std::hypot(f.pose.x - truth.x, f.pose.y - truth.y));
      heading.push_back(std::abs(std::remainder(f.pose.theta - truth.theta, 2 * M_PI)));
      nees.push_back(poseNees(f, truth));
      inside += nees.back() <= CHI2_3_997;
    }
    ASSERT_GT(shown, 0) << name;
    EXPECT_GE(measured, 0.95 * shown) << name;
    EXPECT_LE(median(place), 0.005) << name;
    EXPECT_LE(median(heading), 1.0 * M_PI / 180.0) << name;
    EXPECT_GE(inside, 0.9 * static_cast<double>(nees.size())) << name;
    // Three degrees of freedom: a consistent covariance's median NEES is
    // 2.37; one twice too large in every direction would give 1.18.
    EXPECT_GE(median(nees), 1.5) << name;
  }
}

// A twist in the floor frame, or turned the wrong way, is off by about the
// robot's speed wherever its heading is not along x: far outside its
// covariance, which the filter's own noise (a few cm/s) lies inside.
TEST(RobotArena, TheTwistIsInEachRobotsOwnFrame)
{
  const ArenaRun& run = arenaRun();
  const std::vector<std::size_t> physical = followed(run);
  for (std::size_t r = 0; r < arenaRobots().size(); ++r)
  {
    std::vector<double> forward, left, yawRate;
    int inside = 0;
    for (std::size_t i = 0; i < run.tracked.size(); ++i)
    {
      const RobotFrame& f = run.tracked[i][r];
      if (!f.tracking() || f.age < 1.0)
        continue;
      const Motion truth = truthOf(run, physical, r, i);
      const cv::Vec3d error = f.twist - cv::Vec3d(truth.forward, 0.0, truth.omega);
      forward.push_back(std::abs(error[0]));
      left.push_back(std::abs(error[1]));
      yawRate.push_back(std::abs(error[2]));
      inside += error.dot(f.twistCovariance.inv() * error) <= CHI2_3_997;
    }
    const std::string& name = arenaRobots()[r].config.name;
    ASSERT_FALSE(forward.empty()) << name;
    EXPECT_LE(median(forward), 0.04) << name;
    EXPECT_LE(median(left), 0.04) << name;
    EXPECT_LE(median(yawRate), 0.3) << name;
    EXPECT_GE(inside, 0.9 * static_cast<double>(forward.size())) << name;
  }
}

TEST(RobotArena, RobotsKeepTheirTracksAndTwinsTheirNamesThroughPassing)
{
  const ArenaRun& run = arenaRun();
  const std::vector<std::size_t> physical = followed(run);
  const std::vector<Driven>& robots = arenaRobots();
  std::map<std::uint32_t, std::string> owner;
  for (std::size_t r = 0; r < robots.size(); ++r)
  {
    const std::string& name = robots[r].config.name;
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < run.tracked.size(); ++i)
    {
      const RobotFrame& f = run.tracked[i][r];
      if (f.tracking())
      {
        ids.insert(f.trackId);
        const auto [at, added] = owner.emplace(f.trackId, name);
        EXPECT_EQ(at->second, name) << "track " << f.trackId << " shared, frame " << i;
      }
      if (f.measured)
      {
        const Motion truth = truthOf(run, physical, r, i);
        EXPECT_LT(std::hypot(f.pose.x - truth.x, f.pose.y - truth.y), 0.02) << name << ", frame " << i;
        // The blobs taken are its own markers, by colour and place.
        ASSERT_TRUE(f.front && f.back) << name << ", frame " << i;
        const Motion m = run.truth[i][physical[r]];
        const bool same = robots[r].config.front == robots[physical[r]].config.front;
        EXPECT_EQ(f.front->colour, colourOf(robots[r].config.front));
        EXPECT_EQ(f.back->colour, colourOf(robots[r].config.back));
        EXPECT_LT(cv::norm(f.front->blob.centroid - project(same ? frontOf(m) : backOf(m))), 3.0) << name << ", " << i;
        EXPECT_LT(cv::norm(f.back->blob.centroid - project(same ? backOf(m) : frontOf(m))), 3.0) << name << ", " << i;
      }
    }
    if (name != "rover")
    {
      EXPECT_EQ(ids.size(), 1u) << name;
    }
    EXPECT_TRUE(run.tracked[0][r].tracking()) << name;
  }
  // The twins follow one each.
  EXPECT_NE(physical[6], physical[7]);
}

TEST(RobotArena, ARobotOutOfViewCoastsIsLostAndComesBackUnderANewTrack)
{
  const ArenaRun& run = arenaRun();
  const std::size_t rover = 5;
  ASSERT_EQ(arenaRobots()[rover].config.name, "rover");
  // Its track ids in order, repeats folded: one track, none, another.
  std::vector<std::uint32_t> ids;
  std::size_t lostAt = 0;
  for (std::size_t i = 0; i < run.tracked.size(); ++i)
  {
    const std::uint32_t id = run.tracked[i][rover].trackId;
    if (ids.empty() || ids.back() != id)
    {
      ids.push_back(id);
      if (id == 0 && lostAt == 0)
        lostAt = i;
    }
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(ids[1], 0u);
  EXPECT_NE(ids[2], 0u);
  EXPECT_NE(ids[2], ids[0]);
  // Before it was lost it coasted for the coasting time, 0.5 s: 15 frames
  // (14 should the last one's stamp round over it).
  ASSERT_GE(lostAt, 15u);
  for (std::size_t i = lostAt - 14; i < lostAt; ++i)
    EXPECT_TRUE(run.tracked[i][rover].coasting) << i;
  EXPECT_FALSE(run.bothShown[lostAt - 14][rover]);
}

}  // namespace

}  // namespace tandrik
