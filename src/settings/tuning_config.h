// The live-tunable settings as dynamic_reconfigure's generated config holds
// them, and back: by the table of settings, through the config's message
// form, so that a setting is named once.
#ifndef TANDRIK_TUNING_CONFIG_H
#define TANDRIK_TUNING_CONFIG_H

#include "settings/settings.h"
#include "tandrik/TandrikConfig.h"

namespace tandrik {

// The finder's private parameter that holds, from its start, the start-up
// settings it runs with: those it read, and its own defaults for the rest
// (a nodelet's differ from the node's). The tuner saves from it.
constexpr char STARTUP_SETTINGS_PARAMETER[] = "startup_settings";

// The live-tunable values of `settings` as live tuning holds them.
TandrikConfig toConfig(const NodeSettings& settings);
// `settings` with the live-tunable values of `config`, unchecked.
NodeSettings withConfig(NodeSettings settings, const TandrikConfig& config);

}  // namespace tandrik

#endif  // TANDRIK_TUNING_CONFIG_H
