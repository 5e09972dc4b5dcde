// Live tuning's config and the settings (see tuning_config.h).
#include "settings/tuning_config.h"

#include <dynamic_reconfigure/config_tools.h>

#include "settings/settings_table.h"

namespace tandrik {

// Starts from the config's default message, which already has an entry for each parameter, and
// overwrites the values whose names match a live setting. Int and double values are carried over;
// an entry that matches none keeps its default.
TandrikConfig toConfig(const NodeSettings& settings)
{
  dynamic_reconfigure::Config message;
  TandrikConfig::__getDefault__().__toMessage__(message);
  for (const Setting& setting : settingsTable())
  {
    if (!setting.live)
      continue;
    const SettingValue value = setting.get(settings);
    if (const auto* i = std::get_if<int>(&value))
      for (auto& p : message.ints)
        p.value = p.name == setting.name ? *i : p.value;
    if (const auto* d = std::get_if<double>(&value))
      for (auto& p : message.doubles)
        p.value = p.name == setting.name ? *d : p.value;
  }
  TandrikConfig config = TandrikConfig::__getDefault__();
  config.__fromMessage__(message);
  return config;
}

// Settings that are not live come back as they were passed in, so the caller decides where those
// come from.
NodeSettings withConfig(NodeSettings settings, const TandrikConfig& config)
{
  dynamic_reconfigure::Config message;
  config.__toMessage__(message);
  for (const Setting& setting : settingsTable())
  {
    if (!setting.live)
      continue;
    SettingValue value = setting.get(settings);
    // The variable already holds the current value, so a name absent from the message leaves that
    // setting unchanged.
    if (auto* i = std::get_if<int>(&value))
      dynamic_reconfigure::ConfigTools::getParameter(message, setting.name, *i);
    if (auto* d = std::get_if<double>(&value))
      dynamic_reconfigure::ConfigTools::getParameter(message, setting.name, *d);
    setting.set(settings, value);
  }
  return settings;
}

}  // namespace tandrik
