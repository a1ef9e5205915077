#pragma once

// Settings are addressed by dotted keys ("ui.floating_window.auto_focus"): one segment per
// table on the way. The walk over nested tables that every reader and writer of such keys needs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace dorvella {

// The segments of a dotted key; nothing when the key or one of its segments is empty.
std::optional<std::vector<std::string>> split_key(std::string_view key);

// The value at a dotted key in `root`, or nullptr when a segment is missing, a segment on the
// way is not a table, or the key has an empty segment.
const Value* find_at(const ValueMap& root, std::string_view key);

// Puts `value` at `segments` in `root`, creating missing tables; the last segment's old value
// is replaced whole. False (with `problem` set) when a segment on the way is not a table.
bool put_at(ValueMap& root, const std::vector<std::string>& segments, Value value,
            std::string* problem);

}  // namespace dorvella
