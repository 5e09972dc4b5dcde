// Live tuning: the dynamic_reconfigure server and the checks a change must
// pass (see live_tuning.h).
#include "node/live_tuning.h"

#include <string>
#include <variant>

#include <ros/console.h>
#include <xmlrpcpp/XmlRpcValue.h>

#include "settings/settings_table.h"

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

// The start-up settings in force, each as the parameter of its name would
// hold it, as a tuner finds them: a parameter not set leaves no trace of
// the default the finder took for it.
void announceStartupSettings(ros::NodeHandle& privateNode, const NodeSettings& settings)
{
  XmlRpc::XmlRpcValue values;
  for (const Setting& setting : settingsTable())
    if (!setting.live)
      std::visit([&](const auto& value) { values[setting.name] = value; }, setting.get(settings));
  privateNode.setParam(STARTUP_SETTINGS_PARAMETER, values);
}

}  // namespace

std::unique_ptr<LiveTuningServer> startLiveTuning(ros::NodeHandle& privateNode,
                                                  NodeSettings& settings,
                                                  boost::recursive_mutex& mutex)
{
  // Before the server announces its values: a tuner that hears them finds
  // these too.
  announceStartupSettings(privateNode, settings);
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
