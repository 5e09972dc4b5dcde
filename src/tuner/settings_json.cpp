// The tunable values as JSON (see settings_json.h), by the table of settings.
#include "tuner/settings_json.h"

#include <cmath>
#include <limits>

#include "settings/settings_table.h"

namespace tandrik {

namespace {

// Names only the live settings, in the table's order, because applyOne refuses the others just as
// it refuses a name not in the table.
std::string knownKeys()
{
  std::string keys;
  for (const Setting& setting : settingsTable())
    if (setting.live)
      keys += (keys.empty() ? "" : ", ") + std::string(setting.name);
  return keys;
}

// Refuses rather than rounds or clamps: 40.5 and even 40.0 are floating-point to nlohmann::json
// and fail. On failure `target` keeps its value.
bool readInt(const nlohmann::json& value, const std::string& key, int& target, std::string& why)
{
  // The unsigned test catches what the signed ones let through: 18446744073709551615 read as long
  // long becomes -1, which lies within int's range.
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

// JSON has no infinity, and nlohmann::json writes one as null: an
// infinite value (area_max may be one) is the string "inf" or "-inf" both
// ways, and every finite one a number.
const char POSITIVE_INFINITY[] = "inf";
const char NEGATIVE_INFINITY[] = "-inf";

nlohmann::json doubleJson(double value)
{
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value > 0 ? POSITIVE_INFINITY : NEGATIVE_INFINITY;
  return value;
}

bool readDouble(const nlohmann::json& value, const std::string& key, double& target, std::string& why)
{
  // Compared as JSON strings, so these come before the number test, which would refuse them.
  if (value == POSITIVE_INFINITY || value == NEGATIVE_INFINITY)
  {
    target = value == POSITIVE_INFINITY ? std::numeric_limits<double>::infinity()
                                        : -std::numeric_limits<double>::infinity();
    return true;
  }
  // is_number() holds for integers too, so 3 is taken as 3.0.
  if (!value.is_number() || !std::isfinite(value.get<double>()))
  {
    why = key + " is " + value.dump() + ": allowed a number, or \"inf\" or \"-inf\"";
    return false;
  }
  target = value.get<double>();
  return true;
}

// Checks the key and the value's type, not the setting's range: that waits for applyTunableJson,
// once all changes are in.
bool applyOne(const std::string& key, const nlohmann::json& json, NodeSettings& s, std::string& why)
{
  const Setting* setting = findSetting(key);
  if (setting == nullptr || !setting->live)
  {
    why = "unknown setting \"" + key + "\": the settings are " + knownKeys();
    return false;
  }
  // The present value is read first so that the variant already holds the alternative std::get
  // asks for below; a table entry whose type and getter disagreed would throw here.
  SettingValue value = setting->get(s);
  const bool read = setting->type == SettingType::Int ? readInt(json, key, std::get<int>(value), why)
                                                      : readDouble(json, key, std::get<double>(value), why);
  if (read)
    setting->set(s, value);
  return read;
}

// A limit as JSON: infinite ones are left out, as JSON has no infinity.
void addLimit(nlohmann::json& entry, const char* name, double limit)
{
  if (std::isfinite(limit))
    entry[name] = limit;
}

}  // namespace

nlohmann::json tunableJson(const NodeSettings& s)
{
  // Begun as an object, since a default nlohmann::json is null and would stay so if no setting
  // were live.
  nlohmann::json json = nlohmann::json::object();
  for (const Setting& setting : settingsTable())
  {
    if (!setting.live)
      continue;
    const SettingValue value = setting.get(s);
    // A live setting must hold an int or a double: std::get throws std::bad_variant_access for
    // anything else.
    if (const auto* i = std::get_if<int>(&value))
      json[setting.name] = *i;
    else
      json[setting.name] = doubleJson(std::get<double>(value));
  }
  return json;
}

nlohmann::json tunableLimitsJson()
{
  nlohmann::json json = nlohmann::json::object();
  for (const Setting& setting : settingsTable())
  {
    if (!setting.live)
      continue;
    nlohmann::json entry = {{"type", setting.type == SettingType::Int ? "int" : "double"},
                            {"description", setting.description}};
    addLimit(entry, "min", setting.min);
    addLimit(entry, "max", setting.max);
    json[setting.name] = entry;
  }
  return json;
}

bool applyTunableJson(const nlohmann::json& changes, NodeSettings& settings, std::string& why)
{
  if (!changes.is_object())
  {
    why = "expected a JSON object of settings, such as {\"green_hue_min\": 40}";
    return false;
  }
  // Changes go to a copy, so a bad third key leaves no trace of the first two.
  NodeSettings changed = settings;
  for (const auto& item : changes.items())
    if (!applyOne(item.key(), item.value(), changed, why))
      return false;
  // Checked once, on the end result, so the order of keys does not matter: moving a range from
  // 40-50 to 60-90 passes through 60-50 when the minimum is set first. An empty text means no
  // problem, and so `why` is empty on success.
  why = settingsProblem(changed);
  if (!why.empty())
    return false;
  settings = changed;
  return true;
}

}  // namespace tandrik
