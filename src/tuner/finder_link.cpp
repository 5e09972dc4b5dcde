// The tuner's link to the finder (see finder_link.h).
#include "tuner/finder_link.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <dynamic_reconfigure/Reconfigure.h>
#include <ros/master.h>
#include <ros/names.h>
#include <ros/this_node.h>
#include <ros/param.h>
#include <ros/service.h>
#include <tf2/LinearMath/Matrix3x3.h>
#include <tf2/LinearMath/Quaternion.h>
#include <tf2/exceptions.h>
#include <xmlrpcpp/XmlRpcValue.h>

#include "settings/calibration_message.h"
#include "settings/settings.h"
#include "settings/settings_table.h"
#include "settings/tuning_config.h"
#include "tandrik/SetFloorHomography.h"
#include "tuner/colour_json.h"
#include "tuner/timed_service_call.h"

namespace tandrik {

namespace {

// Reports counted for the rate: those of the last two seconds. The floor
// reports and the robots are shown as long.
constexpr std::chrono::seconds RATE_WINDOW(2);
// The floor reports and the robots are let go after this long without a
// page asking.
constexpr std::chrono::seconds FLOOR_IDLE(5);

// A service of the finder's, called as every call to it is.
template <typename Service>
TimedCalls::Outcome timedCall(TimedCalls& calls, const std::string& service, Service& call, bool& answered)
{
  return timedServiceCall(calls, service, call, answered, FinderLink::CALL_TIMEOUT);
}

}  // namespace

FinderLink::FinderLink(const std::string& finder, const std::string& camera)
    : finder_(finder),
      camera_(camera),
      config_(tandrik::TandrikConfig::__getDefault__()),
      floor_(node_, ros::names::append(ros::names::parentNamespace(finder), "floor_markers"), RATE_WINDOW, FLOOR_IDLE),
      robots_(node_, ros::names::append(ros::names::parentNamespace(finder), "robots"), RATE_WINDOW, FLOOR_IDLE)
{
  tuningUpdates_ = node_.subscribe(ros::names::append(finder, "parameter_updates"), 1, &FinderLink::onConfig, this);
  reports_ = node_.subscribe(ros::names::append(ros::names::parentNamespace(finder), "markers"), 10,
                             &FinderLink::onReport, this);
}

std::string FinderLink::busyWhy() const
{
  return "the finder " + finder_ + " has not answered " + std::to_string(MOST_CALLS_RUNNING) +
         " earlier calls; try again when it does";
}

bool FinderLink::present() const
{
  // The master's lookupService, as ros::service::exists starts; exists
  // then connects to the service, which a stalled finder may not accept.
  XmlRpc::XmlRpcValue request, answer, payload;
  request[0] = ros::this_node::getName();
  request[1] = ros::names::append(finder_, "set_parameters");
  return ros::master::execute("lookupService", request, answer, payload, false);
}

bool FinderLink::inForce(NodeSettings& settings) const
{
  NodeSettings startup;
  readStartupParameters(startup);
  std::vector<ClassRanges> classes;
  if (colours_.inForce(classes))
    for (const ClassRanges& ranges : classes)
    {
      HsvClass colour;
      if (detectionClass(ranges, colour))
        startup.colours.push_back(colour);
    }
  const std::lock_guard<std::mutex> lock(tuningMutex_);
  if (!announced_)
    return false;
  settings = withConfig(startup, config_);
  return true;
}

namespace {

// The parameters of `all` named in `names`; all of them when it is empty.
template <typename Parameter>
std::vector<Parameter> namedOnly(const std::vector<Parameter>& all, const std::vector<std::string>& names)
{
  if (names.empty())
    return all;
  std::vector<Parameter> named;
  for (const Parameter& parameter : all)
    if (std::find(names.begin(), names.end(), parameter.name) != names.end())
      named.push_back(parameter);
  return named;
}

// Whether every parameter of `asked` holds its value in `answer`.
template <typename Parameter>
bool tookAll(const std::vector<Parameter>& asked, const std::vector<Parameter>& answer)
{
  // Values are compared exactly, so one the finder limited counts as not taken: asked for 300 and
  // answered 255, the result is false. A name the answer lacks also gives false; an empty `asked`
  // gives true.
  return std::all_of(asked.begin(), asked.end(), [&](const Parameter& parameter) {
    return std::any_of(answer.begin(), answer.end(), [&](const Parameter& held) {
      return held.name == parameter.name && held.value == parameter.value;
    });
  });
}

}  // namespace

FinderLink::Change FinderLink::change(const NodeSettings& wanted, NodeSettings& settings,
                                      const std::vector<std::string>& names)
{
  tandrik::TandrikConfig config = toConfig(wanted);
  // The finder's server starts from its own values (dynamic_reconfigure's
  // __fromMessage__ over them) and takes those the message names.
  dynamic_reconfigure::Config all;
  config.__toMessage__(all);
  dynamic_reconfigure::Reconfigure call;
  call.request.config.bools = namedOnly(all.bools, names);
  call.request.config.ints = namedOnly(all.ints, names);
  call.request.config.strs = namedOnly(all.strs, names);
  call.request.config.doubles = namedOnly(all.doubles, names);
  // ros::service::call makes a client of its own for each call: HTTP
  // threads asking at once share nothing but the finder.
  bool answered = false;
  const TimedCalls::Outcome outcome = timedCall(calls_, ros::names::append(finder_, "set_parameters"), call, answered);
  if (outcome == TimedCalls::Outcome::TimedOut)
    return Change::TimedOut;
  if (outcome == TimedCalls::Outcome::Busy)
    return Change::Busy;
  if (!answered)
    return Change::Unreachable;
  const dynamic_reconfigure::Config& asked = call.request.config;
  const dynamic_reconfigure::Config& answer = call.response.config;
  const bool took = tookAll(asked.bools, answer.bools) && tookAll(asked.ints, answer.ints) &&
                    tookAll(asked.strs, answer.strs) && tookAll(asked.doubles, answer.doubles);
  config.__fromMessage__(call.response.config);
  {
    const std::lock_guard<std::mutex> lock(tuningMutex_);
    config_ = config;
    announced_ = true;
  }
  settings = withConfig(wanted, config);
  return took ? Change::Made : Change::Refused;
}

void FinderLink::onConfig(const dynamic_reconfigure::ConfigConstPtr& message)
{
  // __fromMessage__ takes a message it may change.
  dynamic_reconfigure::Config values = *message;
  // Built on the defaults and outside the lock, which then covers only the assignment.
  tandrik::TandrikConfig config = tandrik::TandrikConfig::__getDefault__();
  config.__fromMessage__(values);
  const std::lock_guard<std::mutex> lock(tuningMutex_);
  config_ = config;
  announced_ = true;
}

namespace {

// `value` as the setting's type, if it is one: what the finder announced.
bool announcedValue(const XmlRpc::XmlRpcValue& value, SettingValue& setting)
{
  const XmlRpc::XmlRpcValue::Type want = std::holds_alternative<int>(setting)      ? XmlRpc::XmlRpcValue::TypeInt
                                         : std::holds_alternative<double>(setting) ? XmlRpc::XmlRpcValue::TypeDouble
                                         : std::holds_alternative<bool>(setting)   ? XmlRpc::XmlRpcValue::TypeBoolean
                                                                                   : XmlRpc::XmlRpcValue::TypeString;
  if (value.getType() != want)
    return false;
  // XmlRpcValue's conversions are not const.
  XmlRpc::XmlRpcValue copy = value;
  std::visit([&](auto& v) { v = static_cast<std::decay_t<decltype(v)>&>(copy); }, setting);
  return true;
}

}  // namespace

void FinderLink::readStartupParameters(NodeSettings& settings) const
{
  // As the finder announced them at its start: what it read, and its own
  // defaults for the rest. A finder that announces none: its parameters as
  // they are now, those not set at the node's defaults.
  XmlRpc::XmlRpcValue announced;
  const bool fromFinder = ros::param::get(ros::names::append(finder_, STARTUP_SETTINGS_PARAMETER), announced) &&
                          announced.getType() == XmlRpc::XmlRpcValue::TypeStruct;
  for (const Setting& setting : settingsTable())
  {
    if (setting.live)
      continue;
    SettingValue value = setting.get(settings);
    if (!fromFinder || !announced.hasMember(setting.name) || !announcedValue(announced[setting.name], value))
      std::visit([&](auto& v) { ros::param::get(ros::names::append(finder_, setting.name), v); }, value);
    setting.set(settings, value);
  }
  try
  {
    readFloorHomography(ros::NodeHandle(finder_), settings.floor);
  }
  catch (const ros::Exception&)
  {
    // The finder refused it at its start: it has none.
  }
}

void FinderLink::onReport(const tandrik::MarkerPairConstPtr& report)
{
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(reportMutex_);
  newestReport_ = report;
  ++reportCount_;
  reportTimes_.push_back(now);
  // The loop cannot empty the queue: the time just added is `now` itself, whose age is zero.
  while (now - reportTimes_.front() > RATE_WINDOW)
    reportTimes_.pop_front();
  // Several threads may be measuring in stillMarker at once, and each needs this report.
  reportArrived_.notify_all();
}

bool FinderLink::stillMarker(const std::string& marker, int frames, cv::Point2d& centre, std::string& why)
{
  std::vector<double> columns, rows;
  int missing = 0;
  {
    std::unique_lock<std::mutex> lock(reportMutex_);
    std::uint64_t seen = reportCount_;
    for (int i = 0; i < frames; ++i)
    {
      if (!reportArrived_.wait_for(lock, std::chrono::seconds(1), [&] { return reportCount_ > seen; }))
      {
        why = "no report from the finder within a second: is its camera sending?";
        return false;
      }
      seen = reportCount_;
      const tandrik::Marker& m = marker == "green" ? newestReport_->green : newestReport_->red;
      if (!m.found)
      {
        ++missing;
        continue;
      }
      columns.push_back(m.column);
      rows.push_back(m.row);
    }
  }
  if (missing > 0)
  {
    why = "the " + marker + " marker was not found in " + std::to_string(missing) + " of " +
          std::to_string(frames) + " frames";
    return false;
  }
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  const cv::Point2d middle(median(columns), median(rows));
  double farthest = 0.0;
  for (size_t i = 0; i < columns.size(); ++i)
    farthest = std::max(farthest, std::hypot(columns[i] - middle.x, rows[i] - middle.y));
  if (farthest > 2.0)
  {
    why = "the " + marker + " marker moved by " + std::to_string(static_cast<int>(std::round(farthest))) +
          " pixels while it was measured: hold it still";
    return false;
  }
  centre = middle;
  return true;
}

bool FinderLink::newestFloor(tandrik::FloorMarkerPair& floor)
{
  const tandrik::FloorMarkerPairConstPtr newest = floor_.newest();
  if (!newest)
    return false;
  floor = *newest;
  return true;
}

// The matrix is written in either case, but counts only when the result is true.
bool FinderLink::startupHomography(cv::Matx33d& imageToFloor) const
{
  NodeSettings settings;
  readStartupParameters(settings);
  imageToFloor = settings.floor.homography;
  return settings.floor.hasHomography;
}

FinderLink::Use FinderLink::useFloorHomography(const cv::Matx33d& imageToFloor, const std::string& floorFrame,
                                               std::string& why)
{
  tandrik::SetFloorHomography call;
  call.request.homography.assign(imageToFloor.val, imageToFloor.val + 9);
  call.request.floor_frame = floorFrame;
  const std::string service = ros::names::append(finder_, "set_floor_homography");
  bool answered = false;
  const TimedCalls::Outcome outcome = timedCall(calls_, service, call, answered);
  if (outcome == TimedCalls::Outcome::TimedOut)
  {
    why = "the finder did not answer on " + service + " within a second: is it stopped?";
    return Use::TimedOut;
  }
  if (outcome == TimedCalls::Outcome::Busy)
  {
    why = busyWhy();
    return Use::Busy;
  }
  if (!answered)
  {
    why = "the finder does not answer on " + service;
    return Use::Unreachable;
  }
  why = call.response.why;
  return call.response.ok ? Use::Taken : Use::Refused;
}

bool FinderLink::newestReport(tandrik::MarkerPair& report) const
{
  const std::lock_guard<std::mutex> lock(reportMutex_);
  if (!newestReport_)
    return false;
  report = *newestReport_;
  return true;
}

double FinderLink::reportsPerSecond() const
{
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(reportMutex_);
  std::size_t recent = 0;
  // Ages are checked again here because onReport drops old times only when a new report arrives;
  // after reports stop, the rate still has to fall to 0. Sixty recent reports give 30 per second.
  for (const auto& t : reportTimes_)
    recent += now - t <= RATE_WINDOW ? 1 : 0;
  return static_cast<double>(recent) / std::chrono::duration<double>(RATE_WINDOW).count();
}

sensor_msgs::ImageConstPtr FinderLink::nextCameraFrame(std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lock(cameraMutex_);
  // Camera frames are subscribed to only while someone waits: the first waiter subscribes, and
  // later ones share it through the count.
  if (cameraWaiters_++ == 0)
    camera_sub_ = node_.subscribe(camera_, 1, &FinderLink::onCameraFrame, this);
  // Only a frame that arrives after this point will do, so one already delivered to another waiter
  // is not returned as new.
  const std::uint64_t seen = cameraFrames_;
  const bool arrived = cameraFrame_.wait_for(lock, timeout, [&] { return cameraFrames_ > seen; });
  sensor_msgs::ImageConstPtr frame = arrived ? newestCameraFrame_ : nullptr;
  // Unsubscribing waits for a callback in progress, which may wait for the
  // lock: the last waiter ends the subscription once the lock is given back.
  ros::Subscriber ending;
  if (--cameraWaiters_ == 0)
  {
    std::swap(ending, camera_sub_);
    newestCameraFrame_.reset();
  }
  // `ending` is declared after `lock` and so is destroyed before it; without this explicit unlock
  // the subscription would end with the lock still held.
  lock.unlock();
  return frame;
}

void FinderLink::onCameraFrame(const sensor_msgs::ImageConstPtr& frame)
{
  {
    const std::lock_guard<std::mutex> lock(cameraMutex_);
    if (cameraWaiters_ == 0)
      return;
    newestCameraFrame_ = frame;
    ++cameraFrames_;
  }
  cameraFrame_.notify_all();
}

// ---- The camera's calibration and its place on tf, for the outline of what it sees ----

namespace {

// The camera's optical frame on the floor: tf's transform from it to the
// floor frame, its rotation as tf2's Matrix3x3 of the quaternion.
CameraPose poseOf(const geometry_msgs::Transform& cameraToFloor)
{
  const geometry_msgs::Quaternion& q = cameraToFloor.rotation;
  const tf2::Matrix3x3 basis(tf2::Quaternion(q.x, q.y, q.z, q.w));
  CameraPose pose;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      pose.opticalToFloor(row, col) = basis[row][col];
  const geometry_msgs::Vector3& t = cameraToFloor.translation;
  pose.origin = cv::Vec3d(t.x, t.y, t.z);
  return pose;
}

// The camera's calibration and pose are let go after this long without a
// page asking.
constexpr std::chrono::seconds CAMERA_PLACE_IDLE(5);

}  // namespace

void FinderLink::watchCameraPlace()
{
  // The calibration beside the camera's image topic, as image_transport's
  // getCameraInfoTopic names it.
  cameraInfo_sub_ = node_.subscribe<sensor_msgs::CameraInfo>(
      ros::names::append(ros::names::parentNamespace(camera_), "camera_info"), 1,
      [this](const sensor_msgs::CameraInfoConstPtr& info) {
        const std::lock_guard<std::mutex> arrived(cameraPlaceMutex_);
        newestCameraInfo_ = info;
      });
  transforms_ = std::make_shared<tf2_ros::Buffer>();
  // On a thread of its own: tf's messages wait for no request.
  transformListener_ = std::make_unique<tf2_ros::TransformListener>(*transforms_, true);
  cameraPlaceIdle_ = node_.createWallTimer(ros::WallDuration(1.0), [this](const ros::WallTimerEvent&) {
    ros::Subscriber idleInfo;
    std::shared_ptr<tf2_ros::Buffer> idleBuffer;
    std::unique_ptr<tf2_ros::TransformListener> idleListener;
    {
      const std::lock_guard<std::mutex> idleCheck(cameraPlaceMutex_);
      if (std::chrono::steady_clock::now() - cameraPlaceAsked_ <= CAMERA_PLACE_IDLE)
        return;
      idleInfo = cameraInfo_sub_;
      cameraInfo_sub_ = ros::Subscriber();
      idleListener = std::move(transformListener_);
      idleBuffer = std::move(transforms_);
      cameraPlaceIdle_.stop();
      newestCameraInfo_.reset();
    }
    // Outside the lock: each waits for a message being taken, which takes
    // it. The listener ends before the buffer it writes to.
    idleInfo.shutdown();
    idleListener.reset();
    idleBuffer.reset();
  });
}

FinderLink::~FinderLink()
{
  // A timer's stop waits for a callback of it that is running.
  cameraPlaceIdle_.stop();
}

bool FinderLink::cameraOnFloor(const std::string& floorFrame, CameraGeometry& camera, CameraPose& pose,
                               std::string& why)
{
  sensor_msgs::CameraInfoConstPtr info;
  std::shared_ptr<tf2_ros::Buffer> transforms;
  std::string infoTopic;
  {
    const std::lock_guard<std::mutex> lock(cameraPlaceMutex_);
    cameraPlaceAsked_ = std::chrono::steady_clock::now();
    if (!cameraInfo_sub_)
      watchCameraPlace();
    info = newestCameraInfo_;
    transforms = transforms_;
    infoTopic = cameraInfo_sub_.getTopic();
  }
  if (!info)
  {
    why = "no camera_info received on " + infoTopic;
    return false;
  }
  std::optional<CameraGeometry> judged = CameraGeometry::judge(calibrationOf(*info), why);
  if (!judged)
    return false;
  try
  {
    // ros::Time(0): the newest transform tf has.
    pose = poseOf(transforms->lookupTransform(floorFrame, info->header.frame_id, ros::Time(0)).transform);
  }
  catch (const tf2::TransformException& e)
  {
    why = e.what();
    return false;
  }
  camera = *judged;
  return true;
}

}  // namespace tandrik
