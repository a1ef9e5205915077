/*
 * Tells by the key's name alone whether a setting is secret, matching case-sensitively;
 * holds_secret applies the same test to the keys inside a nested value.
 */
#include "config/secret_keys.h"

namespace dorvella {

bool is_secret_segment(std::string_view segment) {
    constexpr std::string_view suffix = "_api_key";
    // The size check must come first, or the unsigned subtraction would wrap for short segments;
    // "api_key" has 7 characters against the suffix's 8, hence its own test.
    return segment == "api_key" || (segment.size() >= suffix.size() &&
                                    segment.substr(segment.size() - suffix.size()) == suffix);
}

bool is_secret_key(std::string_view dotted_key) {
    std::size_t dot = dotted_key.rfind('.');
    return is_secret_segment(dot == std::string_view::npos ? dotted_key
                                                           : dotted_key.substr(dot + 1));
}

bool holds_secret(std::string_view segment, const Value& value) {
    if (is_secret_segment(segment)) {
        return true;
    }
    if (const ValueMap* map = value.as_map()) {
        for (const auto& [key, item] : *map) {
            if (holds_secret(key, item)) {
                return true;
            }
        }
    } else if (const ValueList* list = value.as_list()) {
        for (const Value& item : *list) {
            // List items have no key, so only tables inside them can match.
            if (holds_secret({}, item)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace dorvella
