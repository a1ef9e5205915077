#include "utils/utf8.h"

#include <cstdint>

namespace dorvella::utf8 {

namespace {

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // Well-formed sequences as listed in the Unicode standard (table 3-7): the lead byte fixes
    // the length and the range of the second byte, which rules out overlong forms, surrogates
    // and values above U+10FFFF; later bytes are plain continuation bytes.
    std::size_t length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    std::size_t taken = 1;
    while (taken < length) {
        if (pos + taken >= text.size()) {
            return {REPLACEMENT_CHARACTER, taken, false};
        }
        const auto next = static_cast<std::uint8_t>(text[pos + taken]);
        if (next < low || next > high) {
            return {REPLACEMENT_CHARACTER, taken, false};
        }
        value = (value << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    return {value, length, true};
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid(std::string_view text, std::size_t* bad_offset) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode(text, pos);
        if (!d.valid) {
            if (bad_offset) {
                *bad_offset = pos;
            }
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::string with_replacements(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode(text, pos);
        if (d.valid) {
            out.append(text.substr(pos, d.length));
        } else {
            append(out, REPLACEMENT_CHARACTER);
        }
        pos += d.length;
    }
    return out;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode(text, pos);
        // Past its lead byte, a maximal subpart holds continuation bytes only, each of which
        // would be malformed on its own: every byte of it is one code point.
        count += d.valid ? 1 : d.length;
        pos += d.length;
    }
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        const Decoded d = decode(text, pos);
        pos += d.valid ? d.length : 1;
    }
    return text.substr(0, pos);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode(text, pos);
        if (!d.valid || !is_white_space(d.code_point)) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point. A lead byte (or any byte that is
        // not a continuation byte) always starts a decoding step, so this meets the same
        // boundaries as decoding from the front.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(text[start])) {
            --start;
        }
        const Decoded d = decode(text.substr(0, end), start);
        if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) {
            break;  // a malformed byte or a visible character ends the trim
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace dorvella::utf8
