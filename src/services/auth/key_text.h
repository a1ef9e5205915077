#pragma once

// Checks and trimming of API keys as they come from the settings and the session file.

#include <string>
#include <string_view>

namespace dorvella {

// `text` without the white space around it. Unicode white space (such as U+3000, the
// ideographic space of a Chinese input method) counts as well as ASCII; bytes that are not
// well-formed UTF-8 are kept as they are.
std::string trim_whitespace(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace dorvella
