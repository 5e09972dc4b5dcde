// Live tuning: the dynamic_reconfigure server and the checks a change must
// pass (see live_tuning.h).
#include "node/live_tuning.h"

#include <string>

#include <ros/console.h>

namespace tandrik {

namespace {

// Makes the change `config` asks for, or returns false with the reason when
// it breaks a rule; `settings` is left alone then.
bool applyTuning(const tandrik::TandrikConfig& config, NodeSettings& settings, std::string& why)
{
  const NodeSettings changed = withConfig(settings, config);
  why = settingsProblem(changed);
  if (!why.empty())
    return false;
  settings = changed;
  return true;
}

}  // namespace

std::unique_ptr<LiveTuningServer> startLiveTuning(ros::NodeHandle& privateNode,
                                                  NodeSettings& settings,
                                                  boost::recursive_mutex& mutex)
{
  auto server = std::make_unique<LiveTuningServer>(mutex, privateNode);
  // The server starts from what it finds on the parameter server; the values
  // in force are the checked ones.
  server->updateConfig(toConfig(settings));
  server->setCallback([&settings](tandrik::TandrikConfig& config, uint32_t) {
    std::string why;
    if (!applyTuning(config, settings, why))
    {
      ROS_WARN("Refused a change of the settings (%s); the previous values stay in force",
               why.c_str());
      config = toConfig(settings);
    }
  });
  return server;
}
}  // namespace tandrik
