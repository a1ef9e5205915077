#pragma once

// UTF-8 text at the code-point level: one strict decoder (no overlong forms, no surrogates,
// nothing above U+10FFFF) and the operations built on it. Lengths and cuts in this program
// count code points, never bytes, and "blank" and "trim" follow one white-space rule (below),
// so a text of ideographic spaces typed with a Chinese input method is blank too.

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvella::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
    // The code point, or REPLACEMENT_CHARACTER when the bytes are not well-formed.
    char32_t code_point;
    // Bytes taken: the whole sequence, or for malformed input its maximal subpart (the lead
    // byte and the continuation bytes that could still have belonged to it), at least 1.
    std::size_t length;
    bool valid;
};

// Decodes the sequence that starts at `pos`; requires pos < text.size().
Decoded decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `code_point` (which must be at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// Whether `text` is well-formed UTF-8. `bad_offset` receives the offset of the first byte of
// the first malformed sequence.
bool is_valid(std::string_view text, std::size_t* bad_offset = nullptr);

// `text` with each maximal malformed subpart replaced by U+FFFD (the Unicode recommended
// practice); well-formed text comes back unchanged.
std::string with_replacements(std::string_view text);

// The number of code points in `text`. A byte that is not part of a well-formed sequence
// counts as one code point of its own, so malformed input is never undercounted.
std::size_t count_code_points(std::string_view text);

// The first `count` code points of `text` (all of it when shorter), counted as by
// count_code_points; a well-formed sequence is never cut.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The one white-space rule of the program, for "blank" and "trim" alike: Unicode's White_Space
// property (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) plus the C0 information separators U+001C..U+001F, which are invisible
// control characters that no one means as content of a key, a name or an answer.
bool is_white_space(char32_t code_point);

// True when `text` is empty or holds is_white_space() code points only. Malformed bytes are
// content.
bool is_blank(std::string_view text);

// `text` without is_white_space() code points at either end; malformed bytes are kept and
// end the trim. The ends are scanned in place, so a long text costs no more than its ends.
std::string_view trim(std::string_view text);

}  // namespace dorvella::utf8
