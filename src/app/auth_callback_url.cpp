/*
 * Turns a login callback URL into the optional values it carries. The URL must first pass a
 * literal prefix test and then a comparison of its split parts; only after that is the query cut
 * into items, with each wanted value decoded into the field its name selects. Blank keys and user
 * names are cleared last. A URL that fails a check, or an exception on the way, gives nothing.
 */
#include "app/auth_callback_url.h"

#include "utils/uri.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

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
            // Escapes are gathered as raw bytes and read as UTF-8 only at the end, because one
            // character can span several: "%C3%A9" gives 0xC3 (12 * 16 + 3) and 0xA9, which only
            // together make "é".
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
            // The first value wins even when it is blank: "api_key=+&api_key=k" stores a space,
            // ignores "k", and drop_if_blank then clears the key.
            if (field && !*field) {
                *field = form_decode(item.substr(eq + 1));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        // A trailing "&" leaves an empty query here, and one last pass that adds nothing ends the
        // loop.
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
        // The prefix leaves only the path's end open: it must stop at the end, a query or a
        // fragment.
        UriSplit split = split_uri(url);
        if (!split.parts) {
            return std::nullopt;
        }
        const UriParts& parts = *split.parts;
        if (parts.scheme != ZONDREL_URL_SCHEME || !parts.has_authority || parts.host != "auth" ||
            !parts.userinfo.empty() || !parts.port_text.empty() || parts.path != "/callback") {
            return std::nullopt;
        }
        AuthCallbackData data = parts.query ? read_query(*parts.query) : AuthCallbackData{};
        // Only these two are cleared when blank; an email of white space stays present.
        drop_if_blank(data.api_key);
        drop_if_blank(data.username);
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace dorvella
