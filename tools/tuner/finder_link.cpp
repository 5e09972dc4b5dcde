// The tuner's link to the finder (see finder_link.h).
#include "finder_link.h"

#include <utility>

#include <ros/names.h>
#include <ros/param.h>
#include <ros/service.h>

#include "node/settings_table.h"
#include "node/tuning_config.h"

namespace tandrik {

namespace {

// Reports counted for the rate: those of the last two seconds.
constexpr std::chrono::seconds RATE_WINDOW(2);

bool sameTunables(const NodeSettings& a, const NodeSettings& b)
{
  // Only the values that can be tuned while the finder runs are compared. The doubles are compared
  // exactly, so an area limit that was even slightly adjusted counts as different.
  const DetectionSettings& x = a.detection;
  const DetectionSettings& y = b.detection;
  return x.greenHueMin == y.greenHueMin && x.greenHueMax == y.greenHueMax &&
         x.redSaturationMin == y.redSaturationMin && x.areaMin == y.areaMin && x.areaMax == y.areaMax &&
         a.origin == b.origin;
}

}  // namespace

FinderLink::FinderLink(const std::string& finder, const std::string& camera)
    : finder_(finder),
      camera_(camera),
      tuning_(finder, [this](const tandrik::TandrikConfig& config) { onConfig(config); }),
      config_(tandrik::TandrikConfig::__getDefault__())
{
  // The reports are looked for beside the finder, not below it: for a finder named /car/finder the
  // topic is /car/markers.
  reports_ = node_.subscribe(ros::names::append(ros::names::parentNamespace(finder), "markers"), 10,
                             &FinderLink::onReport, this);
}

bool FinderLink::present() const
{
  return ros::service::exists(ros::names::append(finder_, "set_parameters"), false);
}

bool FinderLink::inForce(NodeSettings& settings) const
{
  NodeSettings startup;
  // The parameter server is asked before the lock is taken, so a slow answer does not hold up
  // onConfig().
  readStartupParameters(startup);
  const std::lock_guard<std::mutex> lock(tuningMutex_);
  if (!announced_)
    return false;
  settings = withConfig(startup, config_);
  return true;
}

FinderLink::Change FinderLink::change(const NodeSettings& wanted, NodeSettings& settings)
{
  const std::lock_guard<std::mutex> lock(tuningMutex_);
  tandrik::TandrikConfig config = toConfig(wanted);
  // The call overwrites config with the values the finder answered with, which may differ from
  // those sent. A wanted value that comes back altered therefore gives Refused, yet config_ and
  // settings then hold what is in force. On Unreachable both stay untouched.
  if (!tuning_.setConfiguration(config))
    return Change::Unreachable;
  config_ = config;
  announced_ = true;
  settings = withConfig(wanted, config_);
  return sameTunables(settings, wanted) ? Change::Made : Change::Refused;
}

void FinderLink::onConfig(const tandrik::TandrikConfig& config)
{
  const std::lock_guard<std::mutex> lock(tuningMutex_);
  config_ = config;
  announced_ = true;
}

void FinderLink::readStartupParameters(NodeSettings& settings) const
{
  // As the finder read them at its start; those not set keep its defaults.
  for (const Setting& setting : settingsTable())
  {
    // Live settings come from config_ through withConfig(), so their start values are not needed
    // here.
    if (setting.live)
      continue;
    // The type held by the current value selects the overload of ros::param::get, which leaves v
    // as it was when the parameter is not set.
    SettingValue value = setting.get(settings);
    std::visit([&](auto& v) { ros::param::get(ros::names::append(finder_, setting.name), v); }, value);
    setting.set(settings, value);
  }
}

void FinderLink::onReport(const tandrik::MarkerPairConstPtr& report)
{
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(reportMutex_);
  newestReport_ = report;
  reportTimes_.push_back(now);
  // The time just added has age zero, so the loop ends there at the latest and front() never meets
  // an empty queue.
  while (now - reportTimes_.front() > RATE_WINDOW)
    reportTimes_.pop_front();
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
  // Old times are removed only when a report arrives, so they are filtered again here. The rate
  // thus falls to 0 once reports stop; 30 recent ones give 30 / 2 = 15 per second.
  for (const auto& t : reportTimes_)
    recent += now - t <= RATE_WINDOW ? 1 : 0;
  return static_cast<double>(recent) / std::chrono::duration<double>(RATE_WINDOW).count();
}

sensor_msgs::ImageConstPtr FinderLink::nextCameraFrame(std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lock(cameraMutex_);
  // The first waiter opens the subscription and later ones share it, so no images are received
  // while nobody waits.
  if (cameraWaiters_++ == 0)
    camera_sub_ = node_.subscribe(camera_, 1, &FinderLink::onCameraFrame, this);
  // Only a frame counted after this point will do, so a waiter who joins late never gets an older
  // picture.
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
  lock.unlock();
  return frame;
}

void FinderLink::onCameraFrame(const sensor_msgs::ImageConstPtr& frame)
{
  {
    const std::lock_guard<std::mutex> lock(cameraMutex_);
    // A frame delivered after the last waiter left is dropped, or it would stay in memory until
    // the next request.
    if (cameraWaiters_ == 0)
      return;
    newestCameraFrame_ = frame;
    ++cameraFrames_;
  }
  cameraFrame_.notify_all();
}
}  // namespace tandrik
