// The markers in metres on the floor: each converted frame's markers placed
// in ~floor_frame, through a homography or through the camera's calibration
// and tf at the frame's stamp, published on "floor_markers", the pair's pose
// on "pair_pose" and, when asked for, on tf. Off, and costing nothing, while
// no floor frame is named.
#ifndef TANDRIK_FLOOR_OUTPUT_H
#define TANDRIK_FLOOR_OUTPUT_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <image_geometry/pinhole_camera_model.h>
#include <ros/callback_queue.h>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/subscriber.h>
#include <ros/service_server.h>
#include <sensor_msgs/CameraInfo.h>
#include <std_msgs/Header.h>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_broadcaster.h>
#include <tf2_ros/transform_listener.h>

#include "floor/floor_geometry.h"
#include "settings/floor_settings.h"
#include "tandrik/SetFloorHomography.h"

namespace tandrik {

// The ray through `pixel` (as the camera gives the frame) in the camera's
// optical frame: the lens's distortion undone (rectifyPoint), the ray
// through the rectified pixel (projectPixelTo3dRay), and the rectification's
// rotation undone.
cv::Vec3d opticalRay(const image_geometry::PinholeCameraModel& model, const cv::Point2d& pixel);

class FloorOutput
{
public:
  // With `settings` enabled, advertises "floor_markers" and "pair_pose" on
  // `node` and, without a homography, subscribes to the camera's
  // "gscam/camera_info" and listens to tf. Either way offers
  // "~set_floor_homography" on `privateNode`, which places the markers
  // through a homography from the next frame on (starting the output when
  // it names a floor frame).
  void start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const FloorSettings& settings);
  void stop();
  ~FloorOutput() { stop(); }

  // Places the markers of one frame (found or not, and their unrounded
  // centres in the frame's pixels) and publishes them; nothing while the
  // output is off.
  void publish(const std_msgs::Header& header, const cv::Size& frameSize, bool redFound,
               const cv::Point2d& red, bool greenFound, const cv::Point2d& green);

private:
  // The output's topics and subscriptions for settings_; `mutex_` held.
  void startOutput();
  void stopOutput();
  bool setHomography(tandrik::SetFloorHomography::Request& request,
                     tandrik::SetFloorHomography::Response& response);
  void onCameraInfo(const sensor_msgs::CameraInfoConstPtr& info);
  // The camera's model for a frame of `frameSize`, or the reason there is none.
  bool cameraModel(const cv::Size& frameSize, image_geometry::PinholeCameraModel& model, std::string& why);
  // Places the markers seen (`places` and `pixels` of those) through the
  // camera's model and tf.
  void placeByCamera(const std_msgs::Header& header, const cv::Size& frameSize,
                     const std::vector<FloorPlace*>& places, const std::vector<cv::Point2d>& pixels);

  // Held while a frame is placed and while the settings change: a change
  // comes between frames, never within one.
  mutable std::mutex mutex_;
  std::unique_ptr<ros::NodeHandle> node_;  // made at start: a node handle needs ros::init first
  ros::ServiceServer homography_srv;
  FloorSettings settings_;
  ros::Publisher floor_pub;
  ros::Publisher pose_pub;
  ros::Subscriber info_sub;
  std::mutex infoMutex_;
  sensor_msgs::CameraInfoConstPtr info_;  // the newest received
  sensor_msgs::CameraInfoConstPtr modelInfo_;  // the one model_ was made from
  image_geometry::PinholeCameraModel model_;
  std::unique_ptr<tf2_ros::Buffer> tfBuffer_;
  // tf's messages go on a queue of their own, served by a thread that sleeps
  // until one comes: the listener's own thread would wake a hundred times a
  // second to look for them, about 0.1 ms of CPU a camera frame.
  ros::CallbackQueue tfQueue_;
  std::thread tfThread_;
  std::unique_ptr<tf2_ros::TransformListener> tfListener_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> tfBroadcaster_;
};

}  // namespace tandrik

#endif  // TANDRIK_FLOOR_OUTPUT_H
