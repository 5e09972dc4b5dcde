// The finder's live-tunable values as the tuner's JSON objects, and changes
// to them read from JSON with every key and value checked.
#ifndef TANDRIK_TUNER_SETTINGS_JSON_H
#define TANDRIK_TUNER_SETTINGS_JSON_H

#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace tandrik {

// {"green_hue_min": 51, ..., "origin_row": 800}: the values live tuning
// can change, named as the parameters. An infinite value is the string
// "inf" or "-inf", since JSON has no number for it; applyTunableJson takes
// it back.
nlohmann::json tunableJson(const NodeSettings& settings);

// {"green_hue_min": {"type": "int", "min": 0, "max": 179, "description":
// ...}, ...}: the tunable values' limits (infinite ones left out), for the
// page's controls.
nlohmann::json tunableLimitsJson();

// Applies `changes`, a JSON object of some of the tunable values, to
// `settings`. False, with `why` naming the key or the value and `settings`
// left alone, for anything but an object, an unknown key, a value of the
// wrong type or out of range, or values that break an ordering (the finder's
// own rules).
bool applyTunableJson(const nlohmann::json& changes, NodeSettings& settings, std::string& why);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_SETTINGS_JSON_H
