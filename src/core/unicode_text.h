#pragma once

// Code-point level helpers for UTF-8 text. Length limits in this program count Unicode code
// points, never bytes, and "blank" follows Unicode's notion of white space (so a text of
// ideographic spaces typed with a Chinese input method is blank too).

#include <cstddef>
#include <string_view>

namespace dorvella {

// The number of code points in `text`. A byte that does not start a well-formed UTF-8
// sequence counts as one code point of its own, so malformed input is never undercounted.
std::size_t count_code_points(std::string_view text);

// True for the code points that Unicode classes as white space (ASCII blanks, the C0
// separators U+001C..U+001F, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool is_unicode_space(char32_t code_point);

// True when `text` is empty or holds white space only.
bool is_blank(std::string_view text);

}  // namespace dorvella
