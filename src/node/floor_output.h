// The markers in metres on the floor: each converted frame's markers placed
// in ~floor_frame, through a homography or through the camera's calibration
// and tf at the frame's stamp, published on "floor_markers", the pair's pose
// on "pair_pose", with its covariance on "pair_pose_cov" and, when asked
// for, on tf. With ~track, the pair followed through time: its filtered pose
// and velocity on "pair_odom" (and tf), the track's account on "pair_track".
// The placing is done on a thread of the output's own, so that waiting for a
// transform never holds up the frame's other reports. Off, and costing
// nothing, while no floor frame is named.
#ifndef TANDRIK_FLOOR_OUTPUT_H
#define TANDRIK_FLOOR_OUTPUT_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/subscriber.h>
#include <ros/service_server.h>
#include <sensor_msgs/CameraInfo.h>
#include <std_msgs/Header.h>
#include <tf2/LinearMath/Transform.h>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_listener.h>

#include "floor/camera_geometry.h"
#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"
#include "floor/pair_tracker.h"
#include "health/floor_health.h"
#include "health/track_health.h"
#include "node/floor_messages.h"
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
  // next frame on (starting the output when it names a floor frame).
  void start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const std::string& imageTopic,
             const FloorSettings& settings, std::shared_ptr<TrackHealth> trackHealth = nullptr,
             std::shared_ptr<FloorHealth> floorHealth = nullptr);
  void stop();
  ~FloorOutput() { stop(); }

  // Hands the markers of one frame (found or not, and their unrounded
  // centres in the frame's pixels) to the output's thread, which places and
  // publishes them; nothing while the output is off. Never waits.
  void publish(const std_msgs::Header& header, const cv::Size& frameSize, bool redFound,
               const cv::Point2d& red, bool greenFound, const cv::Point2d& green);

private:
  // One frame's markers, waiting to be placed.
  struct FloorFrame
  {
    std_msgs::Header header;
    cv::Size size;
    bool redFound = false, greenFound = false;
    cv::Point2d red, green;
    // A transform is waited for from the frame's arrival on: the waits of
    // frames that queue behind one overlap instead of adding up.
    std::chrono::steady_clock::time_point arrival;
  };

  // The output's thread: places the frames in the order they came, until
  // stop.
  void placeFrames();
  // Places and publishes one frame; `mutex_` held.
  void place(const FloorFrame& frame);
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
  // Judges each calibration as it comes: frames are placed by the newest,
  // or, when it cannot be used, say why.
  void onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info);
  // The camera for a frame of `frameSize`; or none, with the reason for the
  // log in `why` and for the markers' why_not in `whyNot`.
  std::optional<CameraGeometry> cameraFor(const cv::Size& frameSize, std::string& why, std::string& whyNot);
  // Places the markers seen (`places` and `pixels` of those) through the
  // camera's model and tf; the pixel-to-floor map it placed them by, empty
  // when it placed none.
  PixelsToFloor placeByCamera(const FloorFrame& frame, const std::vector<FloorPlace*>& places,
                              const std::vector<cv::Point2d>& pixels);
  // The pair's pose as measured in `frame`, with its covariance from each
  // marker's Jacobian, through the homography `imageToFloor` or else by
  // central differences of `toFloor`; none when a Jacobian cannot be had.
  std::optional<PairMeasurement> measure(const FloorFrame& frame, const FloorPlace& red, const FloorPlace& green,
                                         const cv::Matx33d* imageToFloor, const PixelsToFloor& toFloor) const;
  // The pair's measured pose: "pair_pose", "pair_pose_cov" and, unless the
  // tracker's pose goes there instead, tf.
  void publishMeasured(const tandrik::FloorMarkerPair& pair, const std::optional<PairMeasurement>& measurement);
  // One frame through the tracker: "pair_track", and while a track lives
  // "pair_odom" and tf.
  void track(const std_msgs::Header& header, const std::optional<PairMeasurement>& measurement);
  // A new track, its id the next: for a new floor frame or a new way of
  // placing the pair (a new homography); the ids go on from the last.
  void beginTrack();

  // Held while a frame is placed and while the settings change: a change
  // comes between frames, never within one. The frame's path never takes it.
  mutable std::mutex mutex_;
  std::unique_ptr<ros::NodeHandle> node_;  // made at start: a node handle needs ros::init first
  ros::ServiceServer homography_srv;
  FloorSettings settings_;
  ros::Publisher floor_pub;
  ros::Publisher pose_pub;
  ros::Publisher pose_cov_pub;
  ros::Publisher odom_pub;   // with tracking only
  ros::Publisher track_pub;  // with tracking only
  // Made when the output first starts with tracking, and kept over a
  // restart, so that track ids go on.
  std::optional<PairTracker> tracker_;
  ros::Time lastTracked_;  // the stamp of the last frame tracked
  std::shared_ptr<TrackHealth> trackHealth_;
  std::shared_ptr<FloorHealth> floorHealth_;
  ros::Subscriber info_sub;
  // The newest calibration received, judged: its camera, or why it cannot
  // be used. Null before one comes.
  struct JudgedCalibration
  {
    std::optional<CameraGeometry> camera;
    std::string problem;
    bool uncalibrated = false;  // K all zero: the camera has no calibration
  };
  std::mutex infoMutex_;
  std::shared_ptr<const JudgedCalibration> calibration_;
  // The why_not of the markers of the frame being placed, when it names
  // more than one of the fixed words: they point into it until the frame is
  // published, all under mutex_.
  std::string whyNotPlaced_;
  // Shared with the output's thread while it waits for a transform, which
  // it does without mutex_.
  std::shared_ptr<tf2_ros::Buffer> tfBuffer_;
  // tf's messages go on a queue of their own, served by a thread that sleeps
  // until one comes: the listener's own thread would wake a hundred times a
  // second to look for them, about 0.1 ms of CPU a camera frame.
  ros::CallbackQueue tfQueue_;
  std::thread tfThread_;
  std::unique_ptr<tf2_ros::TransformListener> tfListener_;
  PairTransforms pairTransforms_;
  std::string infoTopic_;  // the camera's info topic, resolved
  WarningThrottle calibrationWarning_, transformWarning_, behindWarning_, stampWarning_, timeBackWarning_;
  // Given on the thread that receives the calibration, not the output's.
  WarningThrottle unusableCalibrationWarning_;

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
