#pragma once

// Small text helpers for provider and model names.

#include <string>
#include <string_view>

namespace dorvella::ai {

// First letter upper case, the rest lower case (ASCII): "deepseek" -> "Deepseek".
std::string capitalize(std::string_view text);

}  // namespace dorvella::ai
