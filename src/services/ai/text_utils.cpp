#include "services/ai/text_utils.h"

#include <cctype>

#include "core/unicode_text.h"

namespace dorvella::ai {

namespace {

// Length in bytes of the well-formed UTF-8 sequence at `pos`, or 1 for a byte that does not
// start one (it then counts as a code point of its own).
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    }
    if (len == 1 || pos + len > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return len;
}

// The code point of the well-formed sequence of `len` bytes at `pos`.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (len == 1) {
        return lead < 0x80 ? char32_t(lead) : char32_t(0xFFFD);
    }
    char32_t value = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    return value;
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = sequence_length(text, begin);
        if (!is_unicode_space(decode(text, begin, len))) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::size_t len = sequence_length(text, start);
        if (start + len != end || !is_unicode_space(decode(text, start, len))) {
            break;  // a stray byte or a visible character ends the trim
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        pos += sequence_length(text, pos);
    }
    return std::string(text.substr(0, pos));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string capitalize(std::string_view text) {
    std::string out = ascii_lower(text);
    if (!out.empty()) {
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    }
    return out;
}

}  // namespace dorvella::ai
