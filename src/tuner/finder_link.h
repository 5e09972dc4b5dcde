// The tuner's one way to the finder, through ROS alone: the finder's live
// tuning (dynamic_reconfigure's topic and service), its start-up parameters,
// its `markers` reports, its floor reports and robots while a page shows
// them, and frames of its camera, subscribed only while a request waits for
// one.
#ifndef TANDRIK_TUNER_FINDER_LINK_H
#define TANDRIK_TUNER_FINDER_LINK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dynamic_reconfigure/Config.h>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>
#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <sensor_msgs/CameraInfo.h>
#include <sensor_msgs/Image.h>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_listener.h>

#include "floor/camera_geometry.h"
#include "settings/settings.h"
#include "tandrik/FloorMarkerPair.h"
#include "tandrik/MarkerPair.h"
#include "tandrik/RobotArray.h"
#include "tandrik/TandrikConfig.h"
#include "tuner/finder_colours.h"
#include "tuner/timed_calls.h"
#include "tuner/topic_on_demand.h"

namespace tandrik {

class FinderLink
{
public:
  // `finder` is the finder's resolved name ("/tandrik"); `camera` the
  // resolved camera topic it reads.
  FinderLink(const std::string& finder, const std::string& camera);
  FinderLink(const FinderLink&) = delete;
  FinderLink& operator=(const FinderLink&) = delete;
  // Stops the camera place's idle timer first: its callback reads the
  // members that go before it.
  ~FinderLink();

  const std::string& name() const { return finder_; }
  // Why a call was not made (Busy): the earlier calls still unanswered.
  std::string busyWhy() const;

  // Whether the finder is registered on the master: the master knows its
  // live tuning's service. Asks the master alone, never the finder, which
  // may stall; so a finder killed without unregistering stays present until
  // its master forgets it. Whether it answers, its reportsPerSecond() tells.
  bool present() const;

  // Every parameter in force: the live-tunable values as the finder last
  // announced them, its colour classes as it last announced them (none
  // from a finder that announces none), the others as it was started with.
  // False when the finder has not announced its values.
  bool inForce(NodeSettings& settings) const;

  enum class Change
  {
    Made,
    Refused,      // the finder kept other values than those asked for
    Unreachable,  // no finder answered
    TimedOut,     // the finder did not answer in time (CALL_TIMEOUT)
    Busy,         // MOST_CALLS_RUNNING earlier calls are unanswered still: not asked
  };
  // How long a call to the finder is waited for. A call given up on goes on:
  // a finder that comes back may still make the change, and announces it.
  static constexpr std::chrono::milliseconds CALL_TIMEOUT{1000};
  // How many calls to the finder may be unanswered at once, those given up
  // on included: the next is not made until one of them ends.
  static constexpr std::size_t MOST_CALLS_RUNNING = 4;
  // Asks the finder to take the live-tunable values of `wanted` (the values
  // in force with some changed) named in `names`, or all of them when it is
  // empty; `settings` receives the values in force after its answer, the
  // start-up ones as in `wanted`. Naming only what changes leaves alone what
  // was changed elsewhere since the tuner last heard of it.
  Change change(const NodeSettings& wanted, NodeSettings& settings, const std::vector<std::string>& names = {});

  // The newest `markers` report, and how many came in the last seconds.
  bool newestReport(tandrik::MarkerPair& report) const;
  double reportsPerSecond() const;

  // Where the marker ("green" or "red") stands still in the next `frames`
  // reports: the median of its centres, in the pixels the node places
  // markers by (a pixel's centre at its column and row, as OpenCV's
  // moments count them). False, with `why`, when a report does not come
  // within a second, the marker is missing from one, or it moves by more
  // than two pixels.
  bool stillMarker(const std::string& marker, int frames, cv::Point2d& centre, std::string& why);

  enum class Use
  {
    Taken,
    Refused,      // `why` says why
    Unreachable,  // no finder answered; `why` says so
    TimedOut,     // no answer in time; `why` says so
    Busy,         // too many earlier calls unanswered, not asked; `why` says so
  };
  // Asks the finder to place the markers through `imageToFloor` in
  // `floorFrame` (empty: its own) from its next frame on.
  Use useFloorHomography(const cv::Matx33d& imageToFloor, const std::string& floorFrame, std::string& why);

  // The newest `floor_markers` report, if one came in the last two seconds.
  // The first call subscribes; a few seconds without one unsubscribe again,
  // so that the tuner receives them only while a page shows the floor.
  bool newestFloor(tandrik::FloorMarkerPair& floor);
  // The newest `robots`, if one came in the last two seconds, or null;
  // subscribed to as the floor reports are.
  tandrik::RobotArrayConstPtr newestRobots() { return robots_.newest(); }
  // The finder's ~floor_homography at its start, if it has one.
  bool startupHomography(cv::Matx33d& imageToFloor) const;

  // The finder's colour classes and its blobs.
  FinderColours& colours() { return colours_; }

  // The first camera frame that arrives within `timeout`, or null.
  sensor_msgs::ImageConstPtr nextCameraFrame(std::chrono::milliseconds timeout);

  // The camera as its newest camera_info (beside the camera topic) describes
  // it, and where tf puts its frame in `floorFrame` at the newest time; false,
  // with `why`, when either is missing or the calibration cannot be used.
  // As for the floor reports, the first call subscribes to camera_info and
  // tf, and a few seconds without one unsubscribe again.
  bool cameraOnFloor(const std::string& floorFrame, CameraGeometry& camera, CameraPose& pose, std::string& why);

private:
  void onReport(const tandrik::MarkerPairConstPtr& report);
  void onCameraFrame(const sensor_msgs::ImageConstPtr& frame);
  void onConfig(const dynamic_reconfigure::ConfigConstPtr& message);
  void readStartupParameters(NodeSettings& settings) const;

  const std::string finder_;
  const std::string camera_;
  ros::NodeHandle node_;
  // Every call to the finder's services, each waited for CALL_TIMEOUT; a
  // few given up on may still run, and then the next fails at once.
  TimedCalls calls_{MOST_CALLS_RUNNING};
  FinderColours colours_{node_, finder_, calls_, CALL_TIMEOUT, MOST_CALLS_RUNNING};

  // Live tuning as dynparam does it: the values the finder announces on its
  // parameter_updates, and a call of its set_parameters for each change.
  // dynamic_reconfigure::Client would not do: its callback and its
  // setConfiguration write the same fields, on the spinner's thread and on
  // the caller's, and only the callback takes its lock.
  mutable std::mutex tuningMutex_;  // guards announced_ and config_
  ros::Subscriber tuningUpdates_;
  bool announced_ = false;
  tandrik::TandrikConfig config_;

  mutable std::mutex reportMutex_;
  std::condition_variable reportArrived_;
  std::uint64_t reportCount_ = 0;
  ros::Subscriber reports_;
  tandrik::MarkerPairConstPtr newestReport_;
  std::deque<std::chrono::steady_clock::time_point> reportTimes_;

  TopicOnDemand<tandrik::FloorMarkerPair> floor_;
  TopicOnDemand<tandrik::RobotArray> robots_;

  std::mutex cameraMutex_;
  std::condition_variable cameraFrame_;
  int cameraWaiters_ = 0;
  std::uint64_t cameraFrames_ = 0;
  sensor_msgs::ImageConstPtr newestCameraFrame_;
  ros::Subscriber camera_sub_;

  // The camera's calibration and its place on tf, while they are asked for
  // (cameraOnFloor). The listener, which writes to the buffer from a thread
  // of its own, is declared after it and so ends first.
  void watchCameraPlace();
  std::mutex cameraPlaceMutex_;
  std::chrono::steady_clock::time_point cameraPlaceAsked_;
  ros::Subscriber cameraInfo_sub_;
  ros::WallTimer cameraPlaceIdle_;
  sensor_msgs::CameraInfoConstPtr newestCameraInfo_;
  std::shared_ptr<tf2_ros::Buffer> transforms_;
  std::unique_ptr<tf2_ros::TransformListener> transformListener_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_FINDER_LINK_H
