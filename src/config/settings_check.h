#pragma once

// What a setting's value must be: a type and, for some, a range, a set of choices or a form
// (a hotkey text, an endpoint address). Every key of the settings table (settings_keys.h) has
// one; the typed reads answer a value that fails it with the key's default, and the checks of a
// draft or of an imported configuration report it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace dorvella::keys {

struct Check {
    enum class Kind {
        ANY,      // any value
        BOOLEAN,  // true or false
        TEXT,     // a text
        NUMBER,   // a number (whole or not) from `low` to `high`
        WHOLE,    // a whole number from `low` to `high` (1000.0 counts as whole)
        CHOICE,   // one of `choices`
        HOTKEY,   // a text of the hotkey grammar ("win+alt+o")
        URL,      // a text in the address form of url_form.h
        TABLE,    // a table
        LIST,     // an array
    };

    Kind kind = Kind::ANY;
    double low = 0;
    double high = 0;
    std::array<std::string_view, 4> choices{};
    // What a report says when the value fails, instead of the generic text of describe().
    std::string_view says{};

    // Whether `value` passes.
    bool accepts(const Value& value) const;
    // The failure as a report says it: "must be a whole number from 8 to 24".
    std::string describe() const;
};

constexpr Check any() {
    return {};
}
constexpr Check boolean() {
    return {.kind = Check::Kind::BOOLEAN};
}
constexpr Check text(std::string_view says = {}) {
    return {.kind = Check::Kind::TEXT, .says = says};
}
constexpr Check number(double low, double high) {
    return {.kind = Check::Kind::NUMBER, .low = low, .high = high};
}
constexpr Check whole(double low, double high) {
    return {.kind = Check::Kind::WHOLE, .low = low, .high = high};
}
constexpr Check choice(std::array<std::string_view, 4> choices, std::string_view says) {
    return {.kind = Check::Kind::CHOICE, .choices = choices, .says = says};
}
constexpr Check hotkey() {
    return {.kind = Check::Kind::HOTKEY, .says = "Invalid hotkey format"};
}
constexpr Check url() {
    return {.kind = Check::Kind::URL, .says = "Invalid URL format"};
}
constexpr Check table() {
    return {.kind = Check::Kind::TABLE};
}
constexpr Check list() {
    return {.kind = Check::Kind::LIST};
}

}  // namespace dorvella::keys
