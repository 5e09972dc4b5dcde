// The robots' messages: every frame's blobs on the floor handed to the
// robots' tracks, and their accounts out on "robots"; while a robot's track
// lives, its odometry on "NAME/pair_odom" and, with ~pair_tf, its frame on
// tf; each robot counted for /diagnostics. The tracks bind the colour
// classes by their places in the classes in force at start-up: a frame's
// blobs, listed in the order of the classes in force then, are put back in
// that order first, so that a live change that reorders the classes keeps
// every robot on its colours and its track. The floor output
// (floor_output.h) starts, stops and feeds it under its own lock.
#ifndef TANDRIK_ROBOT_OUTPUT_H
#define TANDRIK_ROBOT_OUTPUT_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <std_msgs/Header.h>
#include <tf2_ros/transform_broadcaster.h>

#include "floor/floor_blobs.h"
#include "floor/robot_config.h"
#include "floor/robot_tracks.h"
#include "health/robot_health.h"
#include "node/floor_messages.h"
#include "node/warning_throttle.h"
#include "settings/floor_settings.h"

namespace tandrik {

class RobotOutput
{
public:
  RobotOutput();

  // The robots to follow, the names of the classes in force (their order
  // the blobs' as the tracks take them), and where the robots are counted
  // (none when null). Before start.
  void setUp(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
             std::shared_ptr<RobotHealth> health);
  // Whether any robot is followed.
  bool configured() const { return !robots_.empty(); }
  // Why the robots cannot be followed on the floor frame `floorFrame` (one
  // of them has it for its own frame), as robotsError's line; "" when they
  // can, or none is followed.
  std::string floorFrameError(const std::string& floorFrame) const;

  // Advertises "robots" and every robot's "NAME/pair_odom" on `node`, and
  // broadcasts on tf when `settings` ask for it. The tracks are made when
  // the output first starts, and kept over a restart, so that track ids go
  // on; each start begins every track afresh.
  void start(ros::NodeHandle& node, const FloorSettings& settings);
  void stop();
  // Ends every track: for a new way of placing the blobs (a new homography).
  void restartTracks();

  // Whether the robots' frames were checked against the camera's frame
  // `cameraFrame` since the output started (checkCameraFrames).
  bool checkedFor(const std::string& cameraFrame) const { return cameraChecked_ && checkedCamera_ == cameraFrame; }
  // Keeps off tf every robot whose frame is `cameraFrame` (the images'
  // frame) or one of `chain` (the frames tf places the camera through, from
  // the floor frame), with an error logged and on its status: its pose on tf
  // would replace the camera's own mounting. `complete`: the chain is known
  // (or no chain is used), so that the check holds for this camera frame.
  void checkCameraFrames(const std::string& cameraFrame, const std::vector<std::string>& chain, bool complete);

  // `blobs`, listed under the classes `names`, in the order of the classes
  // the tracks were made with; a class they do not know is left out, one
  // missing has no blobs.
  ClassBlobs inTracksOrder(const std::vector<std::string>& names, ClassBlobs blobs) const;

  // One frame of `header` (its stamp; the floor frame), its blobs placed on
  // the floor in the tracks' order (none for a frame that could not be
  // placed: the tracks coast through it): "robots", and each live track's
  // odometry and transform. A frame stamped before the last restarts the
  // tracks when time went back, and is refused (nothing goes out) when it
  // only came out of order.
  void track(const std_msgs::Header& header, const std::vector<FloorBlob>& placed, const FloorSettings& settings);

private:
  void countForHealth(double stamp, const std::vector<RobotFrame>& frames);
  void publishTracks(const std_msgs::Header& header, const std::vector<RobotFrame>& frames,
                     const FloorSettings& settings);

  std::vector<RobotConfig> robots_;
  std::vector<std::string> colourNames_;
  std::shared_ptr<RobotHealth> health_;
  std::optional<RobotTracks> tracks_;
  ros::Publisher robots_pub;
  std::vector<ros::Publisher> odom_pubs;  // one a robot, in order
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  std::vector<BroadcastStamps> stamps_;  // one a robot; kept over a restart, as the listeners keep theirs
  double lastTracked_ = 0.0;  // the stamp of the last frame tracked
  // The camera frame the robots' frames were last checked against, and
  // which robots that check keeps off tf (one a robot, in order).
  std::string checkedCamera_;
  bool cameraChecked_ = false;
  std::vector<std::string> offTf_;  // why, or "" for a robot on tf
  std::vector<WarningThrottle> offTfErrors_;
  WarningThrottle stampWarning_, timeBackWarning_;
};

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_OUTPUT_H
