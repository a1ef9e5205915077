#include "app/auth_callback_url.h"

#include <cstdint>
#include <vector>

namespace dorvella {

namespace {

// The five parts of a URI reference, split as in RFC 3986 appendix B:
// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
struct UriParts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::optional<std::string_view> query;
};

UriParts split_uri(std::string_view uri) {
    UriParts parts;
    std::string_view rest = uri;
    auto colon = rest.find_first_of(":/?#");
    if (colon != std::string_view::npos && colon > 0 && rest[colon] == ':') {
        parts.scheme = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        parts.authority = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    auto path_end = rest.find_first_of("?#");
    parts.path = rest.substr(0, path_end);
    rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
    if (rest.starts_with('?')) {
        rest.remove_prefix(1);
        parts.query = rest.substr(0, rest.find('#'));
    }
    return parts;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 into code points; each maximal invalid subpart becomes U+FFFD (the Unicode
// recommended practice).
std::vector<char32_t> decode_utf8(std::string_view bytes) {
    constexpr char32_t REPLACEMENT = 0xFFFD;
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b0 = static_cast<std::uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) {
                low = 0xA0;
            } else if (b0 == 0xED) {
                high = 0x9F;  // no surrogates
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) {
                low = 0x90;
            } else if (b0 == 0xF4) {
                high = 0x8F;  // nothing above U+10FFFF
            }
        } else {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            if (j >= bytes.size()) {
                complete = false;
                break;
            }
            auto b = static_cast<std::uint8_t>(bytes[j]);
            if (b < low || b > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        out.push_back(complete ? cp : REPLACEMENT);
        i = j;
    }
    return out;
}

// "+" as a space, %XX as a byte (a malformed escape stays as written), then UTF-8 with
// replacement of invalid bytes.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    std::string out;
    out.reserve(bytes.size());
    for (char32_t cp : decode_utf8(bytes)) {
        append_utf8(out, cp);
    }
    return out;
}

// The characters with Unicode's White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_blank(const std::string& text) {
    for (char32_t cp : decode_utf8(text)) {
        if (!is_white_space(cp)) {
            return false;
        }
    }
    return true;
}

void drop_if_blank(std::optional<std::string>& value) {
    if (value && is_blank(*value)) {
        value.reset();
    }
}

AuthCallbackData read_query(std::string_view query) {
    AuthCallbackData data;
    while (true) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && eq + 1 < item.size()) {
            std::string name = form_decode(item.substr(0, eq));
            std::optional<std::string>* field = name == "api_key"    ? &data.api_key
                                                : name == "username" ? &data.username
                                                : name == "email"    ? &data.email
                                                                     : nullptr;
            if (field && !*field) {
                *field = form_decode(item.substr(eq + 1));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return data;
}

}  // namespace

std::optional<AuthCallbackData> parse_auth_callback_url(std::string_view url) {
    try {
        if (!url.starts_with(ZONDREL_URL_PREFIX)) {
            return std::nullopt;
        }
        UriParts parts = split_uri(url);
        if (parts.scheme != ZONDREL_URL_SCHEME || parts.authority != "auth" ||
            parts.path != "/callback") {
            return std::nullopt;
        }
        AuthCallbackData data = parts.query ? read_query(*parts.query) : AuthCallbackData{};
        drop_if_blank(data.api_key);
        drop_if_blank(data.username);
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace dorvella
