// The table of settings against every copy of it that remains: live
// tuning's definition, the parameters file, and the tuner's page.
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <dynamic_reconfigure/config_tools.h>
#include <gtest/gtest.h>

#include "settings/settings_table.h"
#include "settings/tuning_config.h"

namespace tandrik {

namespace {

std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every parameter of a message of live tuning's config, as a number.
std::map<std::string, double> numbers(const TandrikConfig& config)
{
  dynamic_reconfigure::Config message;
  config.__toMessage__(message);
  std::map<std::string, double> values;
  for (const auto& p : message.ints)
    values[p.name] = p.value;
  for (const auto& p : message.doubles)
    values[p.name] = p.value;
  for (const auto& p : message.bools)
    values[p.name] = p.value;
  return values;
}

double number(const SettingValue& value)
{
  if (const auto* i = std::get_if<int>(&value))
    return *i;
  return std::get<double>(value);
}

}  // namespace

TEST(SettingsTable, LiveTuningsDefinitionIsTheTablesLiveSettings)
{
  const std::map<std::string, double> defaults = numbers(TandrikConfig::__getDefault__());
  const std::map<std::string, double> mins = numbers(TandrikConfig::__getMin__());
  const std::map<std::string, double> maxs = numbers(TandrikConfig::__getMax__());
  std::set<std::string> live;
  for (const Setting& setting : settingsTable())
  {
    if (!setting.live)
      continue;
    live.insert(setting.name);
    ASSERT_EQ(defaults.count(setting.name), 1u) << setting.name << " is not in cfg/Tandrik.cfg";
    EXPECT_EQ(defaults.at(setting.name), number(setting.get(NodeSettings()))) << setting.name;
    EXPECT_EQ(mins.at(setting.name), setting.min) << setting.name;
    EXPECT_EQ(maxs.at(setting.name), setting.max) << setting.name;
  }
  for (const auto& entry : defaults)
    EXPECT_EQ(live.count(entry.first), 1u) << entry.first << " is tunable live, but not so in the table";
  for (const auto& description : TandrikConfig::__getParamDescriptions__())
  {
    const Setting* setting = findSetting(description->name);
    ASSERT_NE(setting, nullptr) << description->name;
    EXPECT_EQ(description->type, setting->type == SettingType::Int ? "int" : "double") << description->name;
    EXPECT_EQ(description->description, setting->description) << description->name;
  }
}

TEST(SettingsTable, LiveTuningsConfigCarriesEveryLiveValueBothWays)
{
  NodeSettings changed;
  changed.detection.greenHueMin = 33;
  changed.detection.greenHueMax = 44;
  changed.detection.redSaturationMin = 55;
  changed.detection.areaMin = 6.5;
  changed.detection.areaMax = 777.25;
  changed.origin = cv::Point(-8, 9);
  changed.rate = 3.0;  // start-up only: not carried
  const NodeSettings back = withConfig(NodeSettings(), toConfig(changed));
  for (const Setting& setting : settingsTable())
    EXPECT_EQ(setting.get(back), setting.get(setting.live ? changed : NodeSettings())) << setting.name;
}

TEST(SettingsTable, TheParametersFileHoldsEverySettingAtItsDefault)
{
  const std::string text = readFile(TANDRIK_SOURCE_DIR "/config/tandrik.yaml");
  static const std::regex line(R"(^([a-z_]+): *([^ #]+))");
  std::map<std::string, std::string> file;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
  {
    std::smatch m;
    if (std::regex_search(l, m, line))
      file[m[1]] = m[2];
  }
  for (const Setting& setting : settingsTable())
  {
    ASSERT_EQ(file.count(setting.name), 1u) << setting.name << " is not in config/tandrik.yaml";
    EXPECT_EQ(file.at(setting.name), settingText(setting.get(NodeSettings()))) << setting.name;
    file.erase(setting.name);
  }
  for (const auto& entry : file)
    ADD_FAILURE() << entry.first << " is in config/tandrik.yaml but not a setting";
}

TEST(SettingsTable, ThePageHasAControlForEachLiveSettingAndTakesItsLimitsFromTheTuner)
{
  const std::string page = readFile(TANDRIK_SOURCE_DIR "/src/tuner/page/index.html");
  for (const Setting& setting : settingsTable())
  {
    const std::regex control("<input [^>]*name=\"" + std::string(setting.name) + "\"[^>]*>");
    std::smatch m;
    const bool found = std::regex_search(page, m, control);
    EXPECT_EQ(found, setting.live) << setting.name;
    if (found)
    {
      EXPECT_EQ(m.str().find(" min="), std::string::npos) << m.str() << ": limits written twice";
    }
  }
}

TEST(SettingsTable, LimitsRefuseOutsideBothEndsAndNaNAndTakeBothEnds)
{
  const Setting& hue = *findSetting("green_hue_min");
  EXPECT_EQ(limitProblem(hue, SettingValue(0)), "");
  EXPECT_EQ(limitProblem(hue, SettingValue(179)), "");
  EXPECT_EQ(limitProblem(hue, SettingValue(180)),
            "parameter ~green_hue_min is 180: allowed " + std::string(hue.allowed));
  EXPECT_NE(limitProblem(hue, SettingValue(-1)), "");
  const Setting& rate = *findSetting("rate");
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_NE(limitProblem(rate, SettingValue(bad)), "") << bad;
  EXPECT_EQ(limitProblem(rate, SettingValue(1e-9)), "");
}

}  // namespace tandrik
