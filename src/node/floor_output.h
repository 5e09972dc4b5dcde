// The markers in metres on the floor: each converted frame's markers placed
// in ~floor_frame, through a homography or through the camera's calibration
// and tf at the frame's stamp, published on "floor_markers", the pair's pose
// on "pair_pose", with its covariance on "pair_pose_cov" and, when asked
// for, on tf. With ~track, the pair followed through time: its filtered pose
// and velocity on "pair_odom" (and tf), the track's account on "pair_track".
// The placing is done on a thread of the output's own, so that waiting for a
// transform never holds up the frame's other reports. Off, and costing
// nothing, while no floor frame is named. The placing through the camera is
// camera_placing.h's, the pair's messages pair_output.h's.
#ifndef TANDRIK_FLOOR_OUTPUT_H
#define TANDRIK_FLOOR_OUTPUT_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/types.hpp>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/service_server.h>
#include <std_msgs/Header.h>

#include "health/floor_health.h"
#include "health/track_health.h"
#include "node/camera_placing.h"
#include "node/pair_output.h"
#include "node/robot_output.h"
#include "node/warning_throttle.h"
#include "settings/floor_settings.h"
#include "tandrik/FloorMarkerPair.h"
#include "tandrik/SetFloorHomography.h"

namespace tandrik {

class FloorOutput
{
public:
  FloorOutput();

  // With `settings` enabled, advertises "floor_markers", "pair_pose" and
  // "pair_pose_cov" on `node` (with tracking "pair_odom" and "pair_track"
  // too, the track counted in `trackHealth` when given; a calibration that
  // cannot be used told to `floorHealth` when given) and, without a
  // homography, subscribes to the camera's info topic beside `imageTopic` as
  // resolved on `node` (with its remappings; or that topic's own remapping),
  // and listens to tf. Either way offers "~set_floor_homography" on
  // `privateNode`, which places the markers through a homography from the
  // next frame on (starting the output when it names a floor frame). With
  // `robots` (read against the classes `colourNames`, in force at
  // start-up), "robots" and each robot's topics too, each robot counted in
  // `robotHealth` when given.
  void start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const std::string& imageTopic,
             const FloorSettings& settings, std::shared_ptr<TrackHealth> trackHealth = nullptr,
             std::shared_ptr<FloorHealth> floorHealth = nullptr, const std::vector<RobotConfig>& robots = {},
             const std::vector<std::string>& colourNames = {}, std::shared_ptr<RobotHealth> robotHealth = nullptr);
  void stop();
  ~FloorOutput() { stop(); }

  // Hands the markers of one frame (found or not, and their unrounded
  // centres in the frame's pixels) to the output's thread, which places and
  // publishes them; nothing while the output is off. Never waits. With
  // robots, `blobs` are the frame's blobs listed under the classes `names`
  // (both copied, and only then).
  void publish(const std_msgs::Header& header, const cv::Size& frameSize, bool redFound,
               const cv::Point2d& red, bool greenFound, const cv::Point2d& green,
               const ClassBlobs* blobs = nullptr, const std::vector<std::string>* names = nullptr);

  // Whether the frames' blobs are wanted: robots are followed.
  bool wantsBlobs() const { return robots_.configured(); }

private:
  // One frame's markers, waiting to be placed.
  struct FloorFrame
  {
    std_msgs::Header header;
    cv::Size size;
    bool redFound = false, greenFound = false;
    cv::Point2d red, green;
    // With robots: the frame's blobs and the classes they are listed under.
    ClassBlobs blobs;
    std::vector<std::string> classNames;
    // A transform is waited for from the frame's arrival on: the waits of
    // frames that queue behind one overlap instead of adding up.
    std::chrono::steady_clock::time_point arrival;
  };

  // The output's thread: places the frames in the order they came, until
  // stop.
  void placeFrames();
  // Places and publishes one frame; `mutex_` held.
  void place(FloorFrame& frame);
  // The frame's blobs on the floor, for the robots: by the homography
  // `imageToFloor`, or through `toFloor` (the camera's map, looked for
  // unless `cameraLookedUp` says the pair's markers did); none when the frame
  // has no blob or cannot be placed.
  std::vector<FloorBlob> placeBlobs(FloorFrame& frame, const cv::Matx33d& imageToFloor, PixelsToFloor toFloor,
                                    bool cameraLookedUp);
  // Keeps off tf a robot whose frame is the camera's `cameraFrame` or on
  // the chain the camera is placed through; `mutex_` held.
  void checkRobotFrames(const std::string& cameraFrame);
  // Waits, until the frame's ~tf_timeout is up or the output stops, for the
  // camera's transform at the frame's stamp, when the frame is to be placed
  // through it; takes `mutex_` only to read the settings, never while waiting.
  void waitForTransform(const FloorFrame& frame);
  // Whether the output is stopping, after waiting for it at most `period`.
  bool stoppingWithin(std::chrono::steady_clock::duration period);
  // The output's topics and subscriptions for settings_; `mutex_` held.
  void startOutput();
  void stopOutput();
  bool setHomography(tandrik::SetFloorHomography::Request& request,
                     tandrik::SetFloorHomography::Response& response);

  // Held while a frame is placed and while the settings change: a change
  // comes between frames, never within one. The frame's path never takes it.
  // It guards the camera's placing and the pair's messages too.
  mutable std::mutex mutex_;
  std::unique_ptr<ros::NodeHandle> node_;  // made at start: a node handle needs ros::init first
  ros::ServiceServer homography_srv;
  FloorSettings settings_;
  ros::Publisher floor_pub;
  // Placing through the camera's calibration and tf, without a homography.
  CameraPlacing camera_;
  // "pair_pose", "pair_pose_cov", and the track's "pair_odom" and "pair_track".
  PairOutput pair_;
  // "robots" and each robot's topics, with ~robots.
  RobotOutput robots_;
  WarningThrottle behindWarning_;

  // Between the frame's path and the output's thread: the frames not yet
  // placed, taken while the output is on (`accepting_`). The lock order is
  // mutex_, then framesMutex_.
  std::mutex framesMutex_;
  std::condition_variable framesChanged_;
  std::deque<FloorFrame> frames_;
  bool accepting_ = false;
  bool stopping_ = false;
  std::thread placer_;  // started by the first frame
};

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_OUTPUT_H
