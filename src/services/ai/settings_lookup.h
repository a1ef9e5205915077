#pragma once

// Reading loosely typed settings values: dotted paths through nested maps and the truth of a
// value as the settings file means it.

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

// False for null, false, zero, the empty text and empty lists and maps; true otherwise.
bool truthy(const Value& value);

// The value as a model id or similar name: a non-empty text as it is, any other true value in
// its display form; nothing for a missing or false value.
std::optional<std::string> name_value(const Value* value);

// The value as text when it is set: a text as it is (also the empty one), any other value
// except null in its display form; nothing for a missing or null value.
std::optional<std::string> text_value(const Value* value);

// An agent's sampling values from its own settings table: `temperature` and `max_tokens` when
// they pass their keys' checks (config/settings_keys.h); anything else is left unset.
llm::ChatParameters agent_parameters(const ValueMap& agent_settings);

}  // namespace dorvella::ai
