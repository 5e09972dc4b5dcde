// Saving what the tuner settled on: a parameters file in the layout of the
// package's config/tandrik.yaml, which the finder reads at start-up, and
// written so that the file is replaced whole or not at all.
#ifndef TANDRIK_TUNER_SETTINGS_FILE_H
#define TANDRIK_TUNER_SETTINGS_FILE_H

#include <string>

#include "settings/settings.h"

namespace tandrik {

// `layout`, the text of config/tandrik.yaml, with each parameter's value
// replaced by that of `settings`; comments and alignment stay. The colour
// classes of `settings`, when it has any, as ~colours: in the layout's
// place for them, or at its end.
std::string settingsYaml(const NodeSettings& settings, const std::string& layout);

// Writes `text` to `path` through a file beside it, flushed to the disk and
// then renamed over it: a reader never sees a part of it. False, with `why`,
// when it cannot.
bool writeWhole(const std::string& path, const std::string& text, std::string& why);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_SETTINGS_FILE_H
