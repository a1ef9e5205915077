#include "app/auth_callback_url.h"

#include "utils/utf8.h"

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
    return utf8::with_replacements(bytes);
}

void drop_if_blank(std::optional<std::string>& value) {
    if (value && utf8::is_blank(*value)) {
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
