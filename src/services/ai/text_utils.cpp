/*
 * Changes the letter case of a string byte by byte; capitalize lowers the whole text before
 * raising its first byte.
 */
#include "services/ai/text_utils.h"

#include <cctype>

namespace dorvella::ai {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for negative values, so the byte goes through unsigned char first.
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
