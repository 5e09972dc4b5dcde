// The tunable values as JSON (see settings_json.h).
#include "settings_json.h"

#include <cmath>
#include <limits>

namespace tandrik {

namespace {

// Used for the error text only. A new setting must also be added to applyOne() and tunableJson().
const char* const TUNABLE[] = {"green_hue_min", "green_hue_max", "red_saturation_min", "area_min",
                               "area_max",      "origin_column", "origin_row"};

std::string knownKeys()
{
  std::string keys;
  for (const char* key : TUNABLE)
    keys += (keys.empty() ? "" : ", ") + std::string(key);
  return keys;
}

bool readInt(const nlohmann::json& value, const std::string& key, int& target, std::string& why)
{
  // The type is tested first, so 40.0 is refused although it is whole. The unsigned test is needed
  // because a value above the long long range wraps: 18446744073709551615 reads as -1 and would
  // pass both earlier limits.
  if (!value.is_number_integer() || value.get<long long>() < std::numeric_limits<int>::min() ||
      value.get<long long>() > std::numeric_limits<int>::max() ||
      (value.is_number_unsigned() && value.get<unsigned long long>() > std::numeric_limits<int>::max()))
  {
    why = key + " is " + value.dump() + ": allowed a whole number";
    return false;
  }
  target = value.get<int>();
  return true;
}

bool readDouble(const nlohmann::json& value, const std::string& key, double& target, std::string& why)
{
  // Whole numbers are accepted too, so 50 becomes 50.0. Infinity and NaN, which a json value built
  // in code can hold, are refused.
  if (!value.is_number() || !std::isfinite(value.get<double>()))
  {
    why = key + " is " + value.dump() + ": allowed a number";
    return false;
  }
  target = value.get<double>();
  return true;
}

// Checks only the name and the type of one value; why is written only on failure.
bool applyOne(const std::string& key, const nlohmann::json& value, NodeSettings& s, std::string& why)
{
  DetectionSettings& d = s.detection;
  if (key == "green_hue_min")
    return readInt(value, key, d.greenHueMin, why);
  if (key == "green_hue_max")
    return readInt(value, key, d.greenHueMax, why);
  if (key == "red_saturation_min")
    return readInt(value, key, d.redSaturationMin, why);
  if (key == "area_min")
    return readDouble(value, key, d.areaMin, why);
  if (key == "area_max")
    return readDouble(value, key, d.areaMax, why);
  if (key == "origin_column")
    return readInt(value, key, s.origin.x, why);
  if (key == "origin_row")
    return readInt(value, key, s.origin.y, why);
  why = "unknown setting \"" + key + "\": the settings are " + knownKeys();
  return false;
}

}  // namespace

// The keys are those applyOne() accepts, so this output can be edited and passed back to
// applyTunableJson().
nlohmann::json tunableJson(const NodeSettings& s)
{
  return {{"green_hue_min", s.detection.greenHueMin},
          {"green_hue_max", s.detection.greenHueMax},
          {"red_saturation_min", s.detection.redSaturationMin},
          {"area_min", s.detection.areaMin},
          {"area_max", s.detection.areaMax},
          {"origin_column", s.origin.x},
          {"origin_row", s.origin.y}};
}

bool applyTunableJson(const nlohmann::json& changes, NodeSettings& settings, std::string& why)
{
  if (!changes.is_object())
  {
    why = "expected a JSON object of settings, such as {\"green_hue_min\": 40}";
    return false;
  }
  // Changes go to a copy, so they apply all together or not at all: with a good area_min followed
  // by an unknown key, settings keeps its old area_min.
  NodeSettings changed = settings;
  for (const auto& item : changes.items())
    if (!applyOne(item.key(), item.value(), changed, why))
      return false;
  // The result is judged once, after every key is applied, so the order of the keys does not
  // matter and values that fit only together can be sent together. On success this leaves why
  // empty.
  why = detectionProblem(changed.detection);
  if (!why.empty())
    return false;
  settings = changed;
  return true;
}
}  // namespace tandrik
