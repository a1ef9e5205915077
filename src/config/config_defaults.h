#pragma once

// The whole-configuration operations behind the settings dialog's import and reset: the
// default settings, a merge of two configurations, and a structural check of a configuration
// that comes from outside (an imported file) before it is merged into the store.

#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

// The settings the program uses when a key is missing, as one nested map: every key of the
// settings table (settings_keys.h) that has a default, and the templates' defaults for their
// known parameters (the built-in agents, the providers, the floating window's hotkey).
// Endpoint addresses, secrets and model ids have no default and are not included.
ValueMap get_default_configuration();

// `base` with `override` laid over it: tables are merged entry by entry, at any depth (a new
// entry is appended, an existing one keeps its place); any other value of `override` replaces
// the one in `base`.
ValueMap merge_configurations(const ValueMap& base, const ValueMap& override_map);

// Checks a configuration map: every value of a key of the settings table passes the key's
// check; the sections are tables; API keys (under any table) are texts and endpoint addresses
// are http(s) URLs. Returns (valid, errors), each error naming its dotted key, in the order of
// the map.
std::pair<bool, std::vector<std::string>> validate_configuration(const ValueMap& configuration);

}  // namespace dorvella
