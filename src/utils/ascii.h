#pragma once

// ASCII case for the program's own identifiers: key and modifier names, provider ids, URI
// schemes, header values. Only 'A'..'Z' change; every other byte, and so every UTF-8 sequence,
// stays as it is. Unlike std::tolower the result never depends on the C locale (which Qt sets
// from the environment at start).

#include <string>
#include <string_view>

namespace dorvella {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// Whether `a` and `b` are the same text up to ASCII case.
constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace dorvella
