/*
 * Tests the whole text against one case-insensitive pattern, which is compiled on the first call
 * and reused by later ones.
 */
#include "config/url_form.h"

#include <regex>
#include <string>

namespace dorvella {

bool is_url_form(std::string_view text) {
    static const std::regex pattern(
        R"(^https?://(?:(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,6}\.?|localhost|\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})(?::\d+)?(?:/?|[/?]\S+)$)",
        std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(std::string(text), pattern);
}

}  // namespace dorvella
