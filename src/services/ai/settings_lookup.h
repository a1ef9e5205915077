#pragma once

// Reading settings tables handed to the AI services: dotted paths through nested maps, and an
// agent's sampling values by their typed keys.

#include <optional>
#include <string>
#include <string_view>

#include "config/settings_keys.h"
#include "services/ai/llm/chat_types.h"
#include "utils/value.h"

namespace dorvella::ai {

// The value at "a.b.c" inside `map`, following nested maps; nullptr when a segment is missing
// or a value on the way is not a map.
const Value* find_path(const ValueMap& map, std::string_view dotted_key);

// An agent's sampling values from its own settings table: `temperature` and `max_tokens` when
// they pass their keys' checks (config/settings_keys.h); anything else is left unset.
llm::ChatParameters agent_parameters(const ValueMap& agent_settings);

}  // namespace dorvella::ai
