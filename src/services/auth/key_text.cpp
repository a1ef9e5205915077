/*
 * Splits text into code points that remember their byte positions, so that white space beyond
 * ASCII can be recognised and cut off without touching the bytes between. trim_whitespace and
 * is_valid_utf8 both rest on decode(). Faulty input does not make decode() fail; it yields marked
 * one-byte points, which trimming keeps and validation refuses.
 */
#include "services/auth/key_text.h"

#include <cstdint>
#include <vector>

#include "core/unicode_text.h"

namespace dorvella {

namespace {

struct CodePoint {
    std::size_t offset;
    std::size_t length;
    char32_t value;  // U+FFFD for a malformed byte, which is never white space
    bool malformed;
};

std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        char32_t value = lead;
        // Leads 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2; the
        // mask keeps the payload bits.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else if (lead >= 0x80) {
            length = 0;  // a continuation byte or an invalid lead byte
        }
        bool valid = length > 0 && i + length <= text.size();
        // Each continuation byte adds six bits: E3 80 80 gives 0x03, then 0xC0, then 0x3000, the
        // ideographic space.
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are malformed too.
        valid = valid && !(length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)));
        valid = valid && !(length == 4 && (value < 0x10000 || value > 0x10FFFF));
        if (!valid) {
            // Advances by one byte only, so a valid character right after a broken lead is still
            // found.
            points.push_back({i, 1, U'\uFFFD', true});
            ++i;
            continue;
        }
        points.push_back({i, length, value, false});
        i += length;
    }
    return points;
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
    const std::vector<CodePoint> points = decode(text);
    std::size_t first = 0;
    while (first < points.size() && is_unicode_space(points[first].value)) {
        ++first;
    }
    std::size_t last = points.size();
    // The bound stops the scan at `first` for text that is all white space; both ends then meet
    // and the result is empty.
    while (last > first && is_unicode_space(points[last - 1].value)) {
        --last;
    }
    if (first == last) {
        return {};
    }
    const std::size_t begin = points[first].offset;
    const std::size_t end = points[last - 1].offset + points[last - 1].length;
    return std::string(text.substr(begin, end - begin));
}

bool is_valid_utf8(std::string_view text) {
    for (const CodePoint& point : decode(text)) {
        if (point.malformed) {
            return false;
        }
    }
    return true;
}

}  // namespace dorvella
