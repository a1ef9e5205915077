#pragma once

// Small text helpers for model answers, log excerpts and provider names. Lengths and cuts count
// Unicode code points, never bytes, so a code point is never split.

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvella::ai {

// The first `count` code points of `text` (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

// `text` without Unicode white space at either end. Works in place over the text, so a
// multi-megabyte answer costs no extra memory beyond the result.
std::string trim_whitespace(std::string_view text);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// First letter upper case, the rest lower case (ASCII): "deepseek" -> "Deepseek".
std::string capitalize(std::string_view text);

}  // namespace dorvella::ai
