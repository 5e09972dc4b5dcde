// Every setting of the finder, once: its name, type, limits, what a refusal
// says is allowed, its description, and whether live tuning changes it
// between frames or it is read at start-up only. Its default is its value
// in a default NodeSettings. The parameter reader, live tuning's
// conversions, the tuner's JSON, its page's limits and its saved file all go
// by it; the tests hold live tuning's definition (cfg/Tandrik.cfg) and the
// parameters file (config/tandrik.yaml) against it.
#ifndef TANDRIK_SETTINGS_TABLE_H
#define TANDRIK_SETTINGS_TABLE_H

#include <string>
#include <variant>
#include <vector>

#include "settings/settings.h"

namespace tandrik {

using SettingValue = std::variant<int, double, bool, std::string>;

enum class SettingType
{
  Int,
  Double,
  Bool,
  String
};

struct Setting
{
  const char* name;
  SettingType type;
  bool live;          // changed by live tuning; otherwise read at start-up only
  // A number's limits, both included: those its use can take, so that a
  // value within them cannot fail where it is used (as a ros::Duration).
  double min, max;
  const char* allowed;  // what a refusal says is allowed
  const char* description;
  SettingValue (*get)(const NodeSettings&);
  void (*set)(NodeSettings&, const SettingValue&);
};

// In the order in which the values are checked.
const std::vector<Setting>& settingsTable();

// The setting of that name, or nullptr.
const Setting* findSetting(const std::string& name);

// A value as a parameters file and a refusal write it: a double always
// with a decimal point or an exponent, so that it reads back as a double.
std::string settingText(const SettingValue& value);

// "parameter ~name is value: allowed ..." when `value` lies outside the
// setting's limits, else an empty string.
std::string limitProblem(const Setting& setting, const SettingValue& value);

}  // namespace tandrik

#endif  // TANDRIK_SETTINGS_TABLE_H
