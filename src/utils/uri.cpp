/*
 * Cuts a URI into its parts, reads its port as a number, and strips the user information from an
 * address. The splitter shortens one view of the text step by step: fragment and query from the
 * back, then scheme and authority from the front, and what remains is the path. It checks the
 * port's place but not its digits; that happens when its result is passed on to the port reader.
 * Removing user information scans the text by itself, so it also works on addresses the splitter
 * rejects.
 */
#include "utils/uri.h"

#include <algorithm>
#include <cctype>

#include "utils/ascii.h"

namespace dorvella {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The emptiness test comes first because scheme[0] may not be read on an empty view.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !is_alpha(scheme[0])) {
        return false;
    }
    for (char c : scheme) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

UriSplit split_uri(std::string_view uri) {
    UriSplit result;
    // Filled locally and moved into the result only at the end, so every early error return leaves
    // result.parts empty.
    UriParts parts;
    std::string_view rest = uri;

    // fragment and query first: they may hold any of the other delimiters
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        // A bare trailing '?' gives a query that is present but empty, unlike a URI without '?'.
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // scheme: what precedes the first ':' when no '/' comes before it
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    // "localhost:3000/v1" therefore has the scheme "localhost" and the path "3000/v1", with no
    // authority.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        std::string_view scheme = rest.substr(0, colon);
        if (!valid_scheme(scheme)) {
            result.error = "Invalid scheme: '" + std::string(scheme) + "'";
            return result;
        }
        parts.scheme = ascii_lower(scheme);
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        parts.has_authority = true;
        rest = rest.substr(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

        std::string_view hostport = authority;
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            parts.userinfo = std::string(authority.substr(0, at));
            hostport = authority.substr(at + 1);
        }
        if (!hostport.empty() && hostport[0] == '[') {
            auto close = hostport.find(']');
            if (close == std::string_view::npos) {
                result.error = "Invalid IPv6 URL";
                return result;
            }
            // For "[::1]:8080" the ']' is at 4, so the host is the 3 characters "::1" and the rest
            // is ":8080".
            parts.host = ascii_lower(hostport.substr(1, close - 1));
            std::string_view after = hostport.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') {
                    result.error = "Invalid IPv6 URL";
                    return result;
                }
                parts.port_text = std::string(after.substr(1));
            }
        } else {
            if (hostport.find(']') != std::string_view::npos) {
                result.error = "Invalid IPv6 URL";
                return result;
            }
            auto port_colon = hostport.rfind(':');
            parts.host = ascii_lower(hostport.substr(0, port_colon));
            if (port_colon != std::string_view::npos) {
                parts.port_text = std::string(hostport.substr(port_colon + 1));
            }
        }
    }
    parts.path = std::string(rest);
    result.parts = std::move(parts);
    return result;
}

UriPort uri_port(const UriParts& parts) {
    UriPort result;
    const std::string& text = parts.port_text;
    // "host" and "host:" both end here, with neither a port nor an error.
    if (text.empty()) {
        return result;
    }
    for (char c : text) {
        if (!is_digit(c)) {
            result.error = "Port could not be cast to integer value as '" + text + "'";
            return result;
        }
    }
    std::size_t first = text.find_first_not_of('0');
    std::string_view digits =
        first == std::string::npos ? std::string_view("0") : std::string_view(text).substr(first);
    // Leading zeros are gone ("000443" is "443" here), so more than 5 digits is out of range, and
    // testing the length first keeps std::stoul from overflowing.
    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) {
        result.error = "Port out of range 0-65535";
        return result;
    }
    result.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
    return result;
}

std::string without_userinfo(std::string_view uri) {
    const std::size_t separator = uri.find("://");
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 3;
    const std::size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
    const std::size_t at = uri.substr(start, end - start).rfind('@');
    std::string out(uri);
    if (at != std::string_view::npos) {
        out.erase(start, at + 1);
    }
    return out;
}

}  // namespace dorvella
