// One robot's account of a frame as its message tells it, in plain fields:
// what the node takes from the tracks' result (each blob named by its
// class), and what robot_messages fills tandrik/Robot from.
#ifndef TANDRIK_ROBOT_ACCOUNT_H
#define TANDRIK_ROBOT_ACCOUNT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "floor/floor_geometry.h"

namespace tandrik {

struct RobotFrame;

// A blob taken as one of a robot's markers, in pixels.
struct TakenBlob
{
  std::string colour;    // its colour class's name
  cv::Point2d centroid;
  double area = 0.0;
  cv::Rect box;
};

struct RobotAccount
{
  std::string name;
  bool measured = false;
  std::uint32_t trackId = 0;  // 0: no track now
  double age = 0.0;
  bool coasting = false;
  PairPose pose;                   // filtered, in the floor frame
  cv::Matx33d poseCovariance;      // over (x, y, theta)
  cv::Vec3d twist;                 // (forward, left, yaw rate) in the robot's own frame
  cv::Matx33d twistCovariance;
  std::optional<TakenBlob> front;  // none when not taken this frame
  std::optional<TakenBlob> back;
};

// `frame`, the account of the robot `name`, its blobs' classes named by
// their places in `colourNames` (the classes in the order the blobs came in).
RobotAccount robotAccount(const std::string& name, const RobotFrame& frame,
                          const std::vector<std::string>& colourNames);

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_ACCOUNT_H
