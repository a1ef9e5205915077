#pragma once

// Reading and writing settings TOML as dorvella::Value trees.
//
// Reading goes through toml11 with tsl::ordered_map tables, so every table keeps the file's key
// order; dates and times become DateTimeValue with their canonical TOML text. Before parsing,
// the text is checked for valid UTF-8 and for nesting that would exhaust the stack; after
// parsing, integer and float literals that toml11 would silently clamp are rejected.
//
// Writing turns a ValueMap into TOML text that reads back to the same tree in the same order:
// sub-tables and arrays of tables after a table's last plain value get [headers] and
// [[headers]]; any that come before a plain value are written inline at their place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace dorvella::toml_codec {

// The most nesting (brackets and dotted-key segments on a line) a settings text may hold.
inline constexpr int MAX_NESTING = 64;

struct ParseError {
    std::size_t line = 0;    // 1-based; 0 when unknown
    std::size_t column = 0;  // 1-based; 0 when unknown
    std::string reason;      // the parser's description; never the text of the offending line
};

struct ParseResult {
    std::optional<ValueMap> table;
    ParseError error;  // set when `table` is empty
};

// Parses a whole settings text. `file_name` only names the source in the parser's messages.
ParseResult parse(std::string_view text, const std::string& file_name);

// The TOML text of `root`. Throws std::invalid_argument for what TOML cannot hold (a null
// value, a DateTimeValue whose text is not a TOML date or time of its kind) and for nesting
// deeper than MAX_NESTING.
std::string write(const ValueMap& root);

// Whether `value` can be written: no nulls, strings and keys valid UTF-8, dates and times valid
// TOML of their kind, nesting at most MAX_NESTING. `problem` receives a short reason (never
// the value itself).
bool is_writable(const Value& value, std::string* problem = nullptr);

}  // namespace dorvella::toml_codec
