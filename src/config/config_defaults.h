#pragma once

// The whole-configuration operations behind the settings dialog's import and reset: the
// default settings, a merge of two configurations, and a structural check of a configuration
// that comes from outside (an imported file) before it is merged into the store.

#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

// The settings the program uses when a key is missing, as one nested map (hotkeys, ui, system,
// agents, providers, processing). Endpoint settings have no default and are not included.
ValueMap get_default_configuration();

// `base` with `override` laid over it: tables are merged entry by entry, at any depth (a new
// entry is appended, an existing one keeps its place); any other value of `override` replaces
// the one in `base`.
ValueMap merge_configurations(const ValueMap& base, const ValueMap& override_map);

// Checks a configuration map: the known sections are tables, hotkeys are hotkey texts, the
// floating window's values are in range, switches are booleans, addresses are http(s) URLs,
// API keys are texts, and agents are tables of the right types. Returns (valid, errors), each
// error naming its dotted key.
std::pair<bool, std::vector<std::string>> validate_configuration(const ValueMap& configuration);

}  // namespace dorvella
