/*
 * Judges settings values against their checks, words a failure for a report, and turns the key
 * structs of the header into a run-time table that can be searched by dotted key. build_table()
 * walks the two type lists once, on the first key_table() call, and the rows stay unchanged from
 * then on. find_key() goes through them in order, matching patterns with parameter_of(), and the
 * row it finds carries the Check whose accepts() and describe() do the judging.
 */
#include "config/settings_keys.h"

#include <cmath>

#include "config/hotkey_config.h"
#include "config/url_form.h"

namespace dorvella {

namespace keys {

namespace {

// 2 -> "2", 0.5 -> "0.5", 1000000 -> "1000000".
std::string shown(double n) {
    // std::to_string writes six decimals, so 24 comes as "24.000000". The trimming stops at the
    // point, which keeps the zeros of 1000000, and the bare point is dropped last.
    std::string s = std::to_string(n);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Both ends belong to the range. A NaN fails the comparisons and is refused.
bool in_range(double n, double low, double high) {
    return n >= low && n <= high;
}

}  // namespace

bool Check::accepts(const Value& value) const {
    switch (kind) {
        case Kind::ANY:
            return true;
        case Kind::BOOLEAN:
            return value.is_bool();
        case Kind::TEXT:
            return value.is_string();
        case Kind::NUMBER:
            return value.is_number() && in_range(*value.to_number(), low, high);
        case Kind::WHOLE: {
            if (!value.is_number()) {
                return false;
            }
            const double n = *value.to_number();
            // 12.5 fails because its floor is 12. An infinity equals its own floor, so it is the
            // range that refuses it.
            return std::floor(n) == n && in_range(n, low, high);
        }
        case Kind::CHOICE: {
            const std::string* text = value.as_string();
            if (text == nullptr) {
                return false;
            }
            for (std::string_view c : choices) {
                // `choices` has four slots and a shorter list leaves the rest empty (Theme fills
                // two); skipping those keeps an empty text from passing.
                if (!c.empty() && *text == c) {
                    return true;
                }
            }
            return false;
        }
        case Kind::HOTKEY: {
            const std::string* text = value.as_string();
            return text != nullptr && is_hotkey_text(*text);
        }
        case Kind::URL: {
            const std::string* text = value.as_string();
            return text != nullptr && is_url_form(*text);
        }
        case Kind::TABLE:
            return value.is_map();
        case Kind::LIST:
            return value.is_list();
    }
    return false;
}

std::string Check::describe() const {
    // The check's own wording wins, so the cases below serve only checks built without `says`.
    if (!says.empty()) {
        return std::string(says);
    }
    switch (kind) {
        case Kind::ANY:
            return "is not allowed";
        case Kind::BOOLEAN:
            return "must be true or false";
        case Kind::TEXT:
            return "must be a text";
        case Kind::NUMBER:
            return "must be a number from " + shown(low) + " to " + shown(high);
        case Kind::WHOLE:
            return "must be a whole number from " + shown(low) + " to " + shown(high);
        case Kind::CHOICE: {
            std::string out = "must be one of";
            for (std::string_view c : choices) {
                if (!c.empty()) {
                    out += " '" + std::string(c) + "'";
                }
            }
            return out;
        }
        case Kind::HOTKEY:
            return "Invalid hotkey format";
        case Kind::URL:
            return "Invalid URL format";
        case Kind::TABLE:
            return "must be a table";
        case Kind::LIST:
            return "must be an array";
    }
    return "is not allowed";
}

// Replaces the first "{}" only and returns a pattern without one unchanged. The parameter is not
// examined: one with a dot gives a key that parameter_of() does not take back.
std::string instantiate(std::string_view pattern, std::string_view parameter) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) {
        return std::string(pattern);
    }
    std::string out(pattern.substr(0, at));
    out += parameter;
    out += pattern.substr(at + 2);
    return out;
}

std::optional<std::string> parameter_of(std::string_view pattern, std::string_view dotted_key) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view head = pattern.substr(0, at);
    const std::string_view tail = pattern.substr(at + 2);
    // The size test refuses an empty parameter and keeps head and tail from sharing characters:
    // "agents.prompt" (13) starts with "agents." and ends with ".prompt", yet is shorter than the
    // two together (14). It also keeps the subtraction below from wrapping around.
    if (dotted_key.size() <= head.size() + tail.size() || !dotted_key.starts_with(head) ||
        !dotted_key.ends_with(tail)) {
        return std::nullopt;
    }
    const std::string_view parameter =
        dotted_key.substr(head.size(), dotted_key.size() - head.size() - tail.size());
    // Without this, "agents.polish.prompt" would match the earlier template "agents.{}" with the
    // parameter "polish.prompt" and never reach "agents.{}.prompt".
    if (parameter.find('.') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(parameter);
}

namespace {

template <typename T>
Value encoded(const T& value) {
    return Value(value);
}

std::vector<KeyInfo> build_table() {
    std::vector<KeyInfo> table;
    // The generic lambda runs once per type in list order, which fixes the order of the rows and
    // so which one find_key() meets first.
    ALL_KEYS::for_each([&]<typename K>() {
        KeyInfo info;
        info.name = K::name;
        info.check = K::check;
        info.message = K::message;
        info.has_default = K::has_default;
        // Set even when `has_default` is false; the call then gives the type's empty value, so
        // that flag must be read to tell the two apart.
        info.default_value = [](std::string_view) { return encoded(K::default_value()); };
        table.push_back(std::move(info));
    });
    ALL_TEMPLATES::for_each([&]<typename K>() {
        KeyInfo info;
        info.name = K::pattern;
        info.is_template = true;
        info.check = K::check;
        info.message = K::message;
        info.has_default = K::has_default;
        info.default_value = [](std::string_view p) { return encoded(K::default_value(p)); };
        info.instances.assign(K::instances.begin(), K::instances.end());
        table.push_back(std::move(info));
    });
    return table;
}

}  // namespace

const std::vector<KeyInfo>& key_table() {
    // Pointers returned by find_key() point into this vector, so it must not change once built.
    static const std::vector<KeyInfo> table = build_table();
    return table;
}

const KeyInfo* find_key(std::string_view dotted_key, std::string* parameter) {
    for (const KeyInfo& info : key_table()) {
        if (!info.is_template) {
            if (info.name == dotted_key) {
                return &info;
            }
        } else if (auto p = parameter_of(info.name, dotted_key)) {
            // Written only on a template match; for a fixed or unknown key the caller's string
            // keeps what it held.
            if (parameter != nullptr) {
                *parameter = std::move(*p);
            }
            return &info;
        }
    }
    return nullptr;
}

}  // namespace keys

}  // namespace dorvella
