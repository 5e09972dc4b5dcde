// The table of settings against every copy of it that remains: live
// tuning's definition, the parameters file, and the tuner's page.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dynamic_reconfigure/config_tools.h>
#include <gtest/gtest.h>
#include <ros/duration.h>
#include <ros/rate.h>
#include <ros/time.h>

#include "settings/settings.h"
#include "settings/settings_table.h"
#include "settings/tuning_config.h"

namespace tandrik {

namespace {

std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  // A check that reads EXPECT, since ASSERT cannot be used in a function that returns a value. A
  // file that will not open is reported here and then read as empty text.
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
  // The message keeps its values in one list per type; merged under their names, integers and
  // doubles can be compared in the same way.
  for (const auto& p : message.ints)
    values[p.name] = p.value;
  for (const auto& p : message.doubles)
    values[p.name] = p.value;
  for (const auto& p : message.bools)
    values[p.name] = p.value;
  return values;
}

// Only for settings that hold a number: std::get throws std::bad_variant_access when the value is
// neither an int nor a double.
double number(const SettingValue& value)
{
  if (const auto* i = std::get_if<int>(&value))
    return *i;
  return std::get<double>(value);
}

}  // namespace

// Compares in both directions. The first loop finds live settings that the definition lacks or
// gives another default or limit; the second finds parameters that the table does not call live;
// the third compares types and descriptions.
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
    // Stops the test here, because at() below would throw for a missing name.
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
    // A live setting is a number, so whatever is not an Int must be declared as a double.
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
  // The result starts from default settings, so a value that was not carried shows up as its
  // default. A live setting added to the table therefore needs a value other than its default in
  // `changed`; left alone, it would compare equal even if the config dropped it. The rate must
  // come back at its default, not at 3.0.
  for (const Setting& setting : settingsTable())
    EXPECT_EQ(setting.get(back), setting.get(setting.live ? changed : NodeSettings())) << setting.name;
}

namespace {

// A line "key: value ..." of the parameters file: its key and value, or
// false (the split by hand: GCC 12 warns about std::regex under ASan).
bool keyAndValue(const std::string& line, std::string& key, std::string& value)
{
  // A key starts in the first column and has only lower-case letters and underscores, so comments,
  // blank lines and indented lines stop at i == 0 and are passed over.
  std::size_t i = 0;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_'))
    ++i;
  if (i == 0 || i == line.size() || line[i] != ':')
    return false;
  // The key ends before the colon, and the increment steps past it to the value.
  key = line.substr(0, i++);
  while (i < line.size() && line[i] == ' ')
    ++i;
  const std::size_t start = i;
  // The value is a single word: "rate: 10.0   # loop" gives "10.0". A key with nothing after its
  // colon is turned down below.
  while (i < line.size() && line[i] != ' ' && line[i] != '#')
    ++i;
  value = line.substr(start, i - start);
  return !value.empty();
}

// The page's first <input ...> tag naming `name`, or "".
std::string inputNamed(const std::string& page, const std::string& name)
{
  for (std::size_t at = page.find("<input "); at != std::string::npos; at = page.find("<input ", at + 1))
  {
    const std::size_t end = page.find('>', at);
    if (end == std::string::npos)
      break;
    const std::string tag = page.substr(at, end + 1 - at);
    // With both quotes in the search, a name matches only as a whole: "rate" is not found in
    // name="diagnostic_rate_tolerance".
    if (tag.find("name=\"" + name + "\"") != std::string::npos)
      return tag;
  }
  return "";
}

}  // namespace

TEST(SettingsTable, TheParametersFileHoldsEverySettingAtItsDefault)
{
  const std::string text = readFile(TANDRIK_SOURCE_DIR "/config/tandrik.yaml");
  std::map<std::string, std::string> file;
  std::istringstream in(text);
  for (std::string l, key, value; std::getline(in, l);)
    if (keyAndValue(l, key, value))
      file[key] = value;
  for (const Setting& setting : settingsTable())
  {
    ASSERT_EQ(file.count(setting.name), 1u) << setting.name << " is not in config/tandrik.yaml";
    // The comparison is of text, so the file must spell a default just as settingText does; an
    // equal number written another way fails.
    EXPECT_EQ(file.at(setting.name), settingText(setting.get(NodeSettings()))) << setting.name;
    // What has been matched is removed, so that whatever remains after the loop is a key no
    // setting has.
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
    const std::string control = inputNamed(page, setting.name);
    // Checked for settings of both kinds: a live one must have its control, and one read only at
    // start-up must not have any.
    EXPECT_EQ(!control.empty(), setting.live) << setting.name;
    if (!control.empty())
    {
      EXPECT_EQ(control.find(" min="), std::string::npos) << control << ": limits written twice";
    }
  }
}

TEST(SettingsTable, LimitsRefuseOutsideBothEndsAndNaNAndTakeBothEnds)
{
  const Setting& hue = *findSetting("green_hue_min");
  EXPECT_EQ(limitProblem(hue, SettingValue(0)), "");
  // OpenCV keeps hue in 8-bit images as half degrees, 0 to 179, and both ends are allowed.
  EXPECT_EQ(limitProblem(hue, SettingValue(179)), "");
  EXPECT_EQ(limitProblem(hue, SettingValue(180)),
            "parameter ~green_hue_min is 180: allowed " + std::string(hue.allowed));
  EXPECT_NE(limitProblem(hue, SettingValue(-1)), "");
  const Setting& rate = *findSetting("rate");
  // NaN needs its own case, since it is neither below a minimum nor above a maximum and would slip
  // through a check that asks only those two questions.
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_NE(limitProblem(rate, SettingValue(bad)), "") << bad;
  // Tiny but usable: its period is 1e9 seconds, still under the 2147483647 a ros::Duration can
  // hold.
  EXPECT_EQ(limitProblem(rate, SettingValue(1e-9)), "");
}

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A number setting at one value, and whether the settings take it (the
// others at their defaults but for what `company` changes).
struct ValueCase
{
  std::string setting;
  double value;
  bool taken;
  void (*company)(NodeSettings&) = nullptr;
};

void PrintTo(const ValueCase& c, std::ostream* os)
{
  *os << c.setting << " = " << c.value << (c.taken ? " taken" : " refused");
}

// Values far out of every setting's range, and 2^32, one beyond what 32 bits
// hold.
const double EXTREMES[] = {1e-300, 1e300, -1e300, std::nan(""), INF, -INF, 4294967296.0};

// Of the extremes, those each number setting takes.
const std::map<std::string, std::vector<double>> TAKEN_EXTREMES = {
    {"area_min", {1e-300}},
    {"area_max", {1e300, INF, 4294967296.0}},
    {"rate", {1e300, 4294967296.0}},
    {"diagnostic_period", {1e-300}},
    {"diagnostic_rate_tolerance", {1e-300}},
    {"diagnostic_stall_timeout", {1e-300, 1e300, 4294967296.0}},
    {"marker_height", {1e-300, 1e300, -1e300, 4294967296.0}},
    {"tf_timeout", {1e-300}},
    {"pixel_sigma", {1e-300}},
    {"floor_sigma", {1e-300}},
    {"track_accel_sigma", {1e-300}},
    {"track_yaw_accel_sigma", {1e-300}},
    {"track_gate", {1e-300, 1e300, INF, 4294967296.0}},
    {"track_coast", {1e-300, 1e300, 4294967296.0}},
    {"marker_spacing", {1e-300, 1e300, 4294967296.0}},
};

// One end of what a number setting allows, as its refusal says it: the end
// itself taken when closed; a step beyond it refused, a step within taken
// (the next double, or the next whole number). An end at infinity that is
// open stands for "finite".
struct End
{
  const char* setting;
  double end;
  bool closed;
  bool upper;
  void (*company)(NodeSettings&) = nullptr;  // the others as this end needs them
};

void hueMaxAtTop(NodeSettings& s) { s.detection.greenHueMax = 179; }
void hueMinAtBottom(NodeSettings& s) { s.detection.greenHueMin = 0; }
void areaMinAtZero(NodeSettings& s) { s.detection.areaMin = 0.0; }
void areaMaxUnbounded(NodeSettings& s) { s.detection.areaMax = INF; }

constexpr double LONGEST = 2147483647.0;  // seconds, the longest ros::Duration
const End ENDS[] = {
    {"green_hue_min", 0, true, false},
    {"green_hue_min", 179, true, true, hueMaxAtTop},
    {"green_hue_max", 0, true, false, hueMinAtBottom},
    {"green_hue_max", 179, true, true},
    {"red_saturation_min", 0, true, false},
    {"red_saturation_min", 255, true, true},
    {"area_min", 0, true, false},
    {"area_min", INF, false, true, areaMaxUnbounded},  // below area_max
    {"area_max", 0, false, false, areaMinAtZero},     // above area_min
    {"area_max", INF, true, true},
    {"origin_column", -LONGEST, true, false},
    {"origin_column", LONGEST, true, true},
    {"origin_row", -LONGEST, true, false},
    {"origin_row", LONGEST, true, true},
    {"rate", 1.0 / LONGEST, true, false},
    {"rate", INF, false, true},
    {"diagnostic_period", 0, false, false},
    {"diagnostic_period", LONGEST, true, true},
    {"diagnostic_rate_tolerance", 0, true, false},
    {"diagnostic_rate_tolerance", 1, true, true},
    {"diagnostic_stall_timeout", 0, false, false},
    {"diagnostic_stall_timeout", INF, false, true},
    {"marker_height", -INF, false, false},
    {"marker_height", INF, false, true},
    {"tf_timeout", 0, true, false},
    {"tf_timeout", LONGEST, true, true},
    {"pixel_sigma", 0, true, false},
    {"pixel_sigma", 1000, true, true},
    {"floor_sigma", 0, true, false},
    {"floor_sigma", 1000, true, true},
    {"track_accel_sigma", 0, true, false},
    {"track_accel_sigma", 1000, true, true},
    {"track_yaw_accel_sigma", 0, true, false},
    {"track_yaw_accel_sigma", 1000, true, true},
    {"track_gate", 0, false, false},
    {"track_gate", INF, true, true},
    {"track_coast", 0, true, false},
    {"track_coast", INF, false, true},
    {"marker_spacing", 0, true, false},
    {"marker_spacing", INF, false, true},
    {"max_blobs", 1, true, false},
    {"max_blobs", LONGEST, true, true},
};

bool isInt(const std::string& setting)
{
  return findSetting(setting)->type == SettingType::Int;
}

// The end, a step beyond it and a step within, each with whether it is
// taken; for a whole number, only steps a 32-bit int holds.
std::vector<ValueCase> casesAt(const End& e)
{
  const double outward = e.upper ? INF : -INF;
  std::vector<double> beyond, within;
  if (isInt(e.setting))
  {
    const double step = e.upper ? 1.0 : -1.0;
    if (e.end + step >= std::numeric_limits<int>::min() && e.end + step <= std::numeric_limits<int>::max())
      beyond.push_back(e.end + step);
    within.push_back(e.end - step);
  }
  else
  {
    if (std::isfinite(e.end))
      beyond.push_back(std::nextafter(e.end, outward));
    within.push_back(std::nextafter(e.end, -outward));
  }
  std::vector<ValueCase> cases = {{e.setting, e.end, e.closed, e.company}};
  for (const double value : beyond)
    cases.push_back({e.setting, value, false, e.company});
  for (const double value : within)
    cases.push_back({e.setting, value, true, e.company});
  return cases;
}

// Within a second of the longest ros::Duration, what would round into the
// next second.
const ValueCase DURATION_ENDS[] = {
    {"diagnostic_period", 2147483647.5, false},
    {"tf_timeout", 2147483647.9999998, false},
};

std::vector<ValueCase> valueCases()
{
  std::vector<ValueCase> cases(std::begin(DURATION_ENDS), std::end(DURATION_ENDS));
  for (const End& end : ENDS)
    for (const ValueCase& c : casesAt(end))
      cases.push_back(c);
  for (const auto& entry : TAKEN_EXTREMES)
    for (const double value : EXTREMES)
    {
      const std::vector<double>& taken = entry.second;
      cases.push_back({entry.first, value, std::find(taken.begin(), taken.end(), value) != taken.end()});
    }
  return cases;
}

// Makes of the setting's value what the finder makes of it, and throws as
// that would: a ros::Rate of the rate, a ros::Duration of a period or a
// timeout. The other settings stay plain numbers.
void useAsTheFinderDoes(const std::string& setting, double value)
{
  // Only the constructor's throw is of interest, so the object is dropped at once. ros::Rate turns
  // the rate into a period of 1 / rate, which has to fit a ros::Duration.
  if (setting == "rate")
    static_cast<void>(ros::Rate(value));
  else if (setting == "diagnostic_period" || setting == "tf_timeout")
    static_cast<void>(ros::Duration(value));
}

class SettingValues : public testing::TestWithParam<ValueCase>
{
protected:
  // ros::Rate starts from the time now.
  static void SetUpTestSuite() { ros::Time::init(); }
};

}  // namespace

// Each number setting has both ends written above and its extremes, and
// writing it through the table (as the parameter reader, live tuning and the
// tuner do) changes that setting alone.
TEST(SettingsTable, EveryNumberSettingHasItsEndsAndExtremesAndSetsOnlyItself)
{
  const NodeSettings defaults;
  for (const Setting& setting : settingsTable())
  {
    if (setting.type != SettingType::Int && setting.type != SettingType::Double)
      continue;
    const std::string name = setting.name;
    int lower = 0, upper = 0;
    for (const End& end : ENDS)
      if (end.setting == name)
        ++(end.upper ? upper : lower);
    EXPECT_EQ(lower, 1) << name;
    EXPECT_EQ(upper, 1) << name;
    if (setting.type == SettingType::Double)
    {
      EXPECT_EQ(TAKEN_EXTREMES.count(name), 1u) << name;
    }
    // A value of its own that no default has.
    const SettingValue value = setting.type == SettingType::Int ? SettingValue(7) : SettingValue(0.8125);
    NodeSettings changed;
    setting.set(changed, value);
    EXPECT_EQ(setting.get(changed), value) << name;
    for (const Setting& other : settingsTable())
    {
      if (&other == &setting)
        continue;
      EXPECT_EQ(other.get(changed), other.get(defaults)) << name << " changed " << other.name;
    }
  }
}

TEST_P(SettingValues, AreTakenOnlyWhereTheFinderCanUseThemElseRefusedOnOneLine)
{
  const ValueCase c = GetParam();
  const Setting& setting = *findSetting(c.setting);
  NodeSettings settings;
  if (c.company)
    c.company(settings);
  if (setting.type == SettingType::Int)
    setting.set(settings, SettingValue(static_cast<int>(c.value)));
  else
    setting.set(settings, SettingValue(c.value));
  const std::string why = settingsProblem(settings);
  EXPECT_EQ(why.empty(), c.taken) << why;
  if (c.taken)
  {
    EXPECT_NO_THROW(useAsTheFinderDoes(c.setting, c.value));
  }
  else
  {
    // It names the setting (after the one it is compared with, for area_min).
    EXPECT_EQ(why.rfind("parameter ~", 0), 0u) << why;
    EXPECT_NE(why.find(c.setting + " "), std::string::npos) << why;
    EXPECT_NE(why.find(": allowed "), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(SettingsTable, TrackingIsRefusedWithoutTheFloorFrameOrThePairFrame)
{
  struct Case
  {
    std::string floorFrame, pairFrame, refusal;
  };
  // With both frames missing, the floor frame is the one reported.
  const Case cases[] = {
      {"", "", "parameter ~track is true without ~floor_frame: allowed "},
      {"base_footprint", "", "parameter ~track is true without ~pair_frame: allowed "},
      {"base_footprint", "marker_pair", ""},
  };
  for (const Case& c : cases)
  {
    NodeSettings settings;
    settings.floor.track = true;
    settings.floor.frame = c.floorFrame;
    settings.floor.pairFrame = c.pairFrame;
    const std::string why = settingsProblem(settings);
    EXPECT_EQ(why.substr(0, c.refusal.size()), c.refusal) << c.floorFrame << ", " << c.pairFrame;
    // Needed beside the line above: for the accepted case the expected prefix is empty, and an
    // empty prefix matches any refusal.
    EXPECT_EQ(why.empty(), c.refusal.empty()) << why;
  }
}

TEST(SettingsTable, NoPlaceOnTheFloorIsClaimedExact)
{
  struct Case
  {
    std::string floorFrame;
    double pixelSigma, floorSigma;
    bool taken;
  };
  // One source of error is enough, in the pixel or on the floor. Both at zero are refused only
  // when a floor frame is set.
  const Case cases[] = {
      {"base_footprint", 0.0, 0.0, false},
      {"base_footprint", 0.0, 0.01, true},
      {"base_footprint", 0.5, 0.0, true},
      {"", 0.0, 0.0, true},  // no floor: nothing is placed
  };
  for (const Case& c : cases)
  {
    NodeSettings settings;
    settings.floor.frame = c.floorFrame;
    settings.floor.pixelSigma = c.pixelSigma;
    settings.floor.floorSigma = c.floorSigma;
    const std::string why = settingsProblem(settings);
    EXPECT_EQ(why.empty(), c.taken) << c.floorFrame << " " << c.pixelSigma << " " << c.floorSigma << ": " << why;
    if (!c.taken)
    {
      EXPECT_EQ(why.rfind("parameter ~pixel_sigma is 0 with ~floor_sigma 0: allowed ", 0), 0u) << why;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ExtremesAndEnds, SettingValues, testing::ValuesIn(valueCases()));

}  // namespace tandrik
