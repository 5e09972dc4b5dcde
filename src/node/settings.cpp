// The node's private parameters, read and checked (see settings.h) as the
// table of settings says.
#include "node/settings.h"

#include <ros/exceptions.h>

#include "node/parameters.h"
#include "node/settings_table.h"

namespace tandrik {

namespace {

// Reads the parameter of `setting`, if it is set, into `s`.
void readSetting(const ros::NodeHandle& privateNode, const Setting& setting, NodeSettings& s)
{
  // Starts from the value already in `s`, so an unset parameter keeps its default. The variant
  // must hold the type that setting.type names, or std::get throws.
  SettingValue value = setting.get(s);
  switch (setting.type)
  {
  case SettingType::Int:
    readIntParameter(privateNode, setting.name, std::get<int>(value), setting.allowed);
    break;
  case SettingType::Double:
    readDoubleParameter(privateNode, setting.name, std::get<double>(value), setting.allowed);
    break;
  case SettingType::Bool:
    readBoolParameter(privateNode, setting.name, std::get<bool>(value));
    break;
  case SettingType::String:
    readStringParameter(privateNode, setting.name, std::get<std::string>(value), setting.allowed);
    break;
  }
  // Written back in either case; for an unset parameter this stores the value just taken out.
  setting.set(s, value);
}

}  // namespace

// Returns the first broken rule, or an empty string when all hold. Start-up and live tuning both
// rely on it. Limits of single settings come first, then the rules between two.
std::string settingsProblem(const NodeSettings& s)
{
  for (const Setting& setting : settingsTable())
  {
    const std::string why = limitProblem(setting, setting.get(s));
    if (!why.empty())
      return why;
  }
  const DetectionSettings& d = s.detection;
  // Equal bounds pass, leaving a range of one hue. The table must keep a row under the name looked
  // up here, as the result is dereferenced unchecked.
  if (d.greenHueMin > d.greenHueMax)
    return parameterProblem("green_hue_min",
                            parameterText(d.greenHueMin) + ", above green_hue_max " + parameterText(d.greenHueMax),
                            findSetting("green_hue_min")->allowed);
  // Equal areas are refused, unlike equal hues. Written as a negated "less than" so that a NaN on
  // either side is refused too.
  if (!(d.areaMin < d.areaMax))
    return parameterProblem("area_max",
                            parameterText(d.areaMax) + ", not above area_min " + parameterText(d.areaMin),
                            findSetting("area_max")->allowed);
  return std::string();
}

NodeSettings readSettings(const ros::NodeHandle& privateNode, const NodeSettings& defaults)
{
  NodeSettings s = defaults;
  for (const Setting& setting : settingsTable())
    readSetting(privateNode, setting, s);
  // Checked only once everything is read, because a pair may mix a set parameter with a default: a
  // green_hue_min set alone can still exceed the default maximum.
  const std::string why = settingsProblem(s);
  if (!why.empty())
    throw ros::InvalidParameterException(why);
  return s;
}

}  // namespace tandrik
