#include "services/ai/text_utils.h"

#include <cctype>

#include "utils/ascii.h"

namespace dorvella::ai {

std::string capitalize(std::string_view text) {
    std::string out = ascii_lower(text);
    if (!out.empty()) {
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    }
    return out;
}

}  // namespace dorvella::ai
