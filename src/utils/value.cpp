/*
 * Implements the insertion-ordered map, the lenient conversions of a value, and its rendering as
 * JSON or log text. The map is one vector of key/value pairs searched from the front, and the
 * methods that add entries look for the key first, so a key is not added twice. Rendering appends
 * to a string owned by the caller: a visitor picks the form by the stored type and calls itself
 * again for the items of lists and maps.
 */
#include "utils/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace dorvella {

// A repeated key keeps its first position and takes its last value: {a:1, b:2, a:3} becomes {a:3,
// b:2}.
ValueMap::ValueMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        insert_or_assign(entry.first, entry.second);
    }
}

bool ValueMap::contains(std::string_view key) const {
    return find(key) != nullptr;
}

// The pointer refers to an element of the vector, so adding or erasing entries can invalidate it.
const Value* ValueMap::find(std::string_view key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
}

Value* ValueMap::find(std::string_view key) {
    // Casting const away is allowed because this overload runs on a non-const map, so the entry
    // found is not const either.
    return const_cast<Value*>(static_cast<const ValueMap*>(this)->find(key));
}

Value& ValueMap::operator[](std::string_view key) {
    if (Value* existing = find(key)) {
        return *existing;
    }
    entries_.emplace_back(std::string(key), Value());
    return entries_.back().second;
}

void ValueMap::insert_or_assign(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// Later entries move down one place, so the order of the rest is kept; a missing key changes
// nothing and gives false.
bool ValueMap::erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) {
        return false;
    }
    entries_.erase(it);
    return true;
}

// Order counts: {a:1, b:2} and {b:2, a:1} are unequal.
bool ValueMap::operator==(const ValueMap& other) const {
    return entries_ == other.entries_;
}

// No coercion takes place: the integer 1 or the string "true" gives the fallback.
bool Value::to_bool(bool fallback) const {
    if (const bool* b = as_bool()) {
        return *b;
    }
    return fallback;
}

std::optional<double> Value::to_number() const {
    if (const std::int64_t* i = as_int()) {
        // Integers beyond 2^53 in magnitude may be rounded, as 9007199254740993 becomes
        // 9007199254740992.
        return static_cast<double>(*i);
    }
    if (const double* d = as_double()) {
        return *d;
    }
    return std::nullopt;
}

std::string Value::to_string_or(std::string fallback) const {
    if (const std::string* s = as_string()) {
        return *s;
    }
    return fallback;
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // Bytes are read as unsigned; as negative chars, UTF-8 bytes from 0x80 up would pass the c <
    // 0x20 test and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

namespace {

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        // JSON has no infinities or NaN.
        out += "null";
        return;
    }
    char buf[32];
    // The shortest round-trip form of a double takes at most 24 characters, so 32 suffice. No
    // terminator is written, hence the view built from the end pointer.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    // Keep a float recognisable as one ("1.0", not "1").
    if (text.find_first_of(".eE") == std::string_view::npos) {
        // 1 becomes 1.0, while 1e+22 already has an exponent and stays as it is.
        out += ".0";
    }
}

}  // namespace

void append_json(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                append_double(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<T, DateTimeValue>) {
                append_json_string(out, v.text);
            } else if constexpr (std::is_same_v<T, ValueList>) {
                out.push_back('[');
                bool first = true;
                for (const Value& item : v) {
                    if (!first) {
                        out.push_back(',');
                    }
                    first = false;
                    append_json(out, item);
                }
                out.push_back(']');
            } else {
                // Only ValueMap is left for this branch; a type newly added to the variant would
                // land here too unless it gets its own case above.
                out.push_back('{');
                bool first = true;
                for (const auto& [key, item] : v) {
                    if (!first) {
                        out.push_back(',');
                    }
                    first = false;
                    append_json_string(out, key);
                    out.push_back(':');
                    append_json(out, item);
                }
                out.push_back('}');
            }
        },
        value.storage());
}

std::string to_json(const Value& value) {
    std::string out;
    append_json(out, value);
    return out;
}

// Only a top-level string or date loses its quotes: the string a shows as a, but a list holding it
// shows as ["a"].
std::string to_display_string(const Value& value) {
    if (const std::string* s = value.as_string()) {
        return *s;
    }
    if (const DateTimeValue* d = value.as_datetime()) {
        return d->text;
    }
    return to_json(value);
}

}  // namespace dorvella
