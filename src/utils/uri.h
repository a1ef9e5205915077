#pragma once

// Splitting a URI by the generic syntax (RFC 3986): scheme, authority (user information, host,
// port), path, query and fragment. The scheme and the host come out in lower case; the port
// stays text until it is asked for as a number. Plain C++, no escapes are decoded.
//
// The fragment starts at the first '#', the query at the first '?' before it. A scheme is what
// precedes the first ':' when no '/' comes before that ':'. After "//" the authority runs to the
// next '/'; the user information ends at its last '@', and the port follows the last ':' (or the
// ']' of a bracketed IP literal). The error texts are shown to the user by the start-up check:
//   "Invalid scheme: '<scheme>'"    the text before the ':' is not a scheme (also when empty)
//   "Invalid IPv6 URL"              an unclosed '[', text after ']' other than ":port", or a
//                                   ']' without '['
//   "Port could not be cast to integer value as '<port>'", "Port out of range 0-65535"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvella {

struct UriParts {
    std::string scheme;  // lower case; empty when the URI has none
    bool has_authority = false;
    std::string userinfo;
    std::string host;       // lower case, without the brackets of an IP literal
    std::string port_text;  // as written after the host's ':'; empty when none
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

struct UriSplit {
    std::optional<UriParts> parts;
    std::string error;  // why the URI cannot be split, when `parts` is empty
};

UriSplit split_uri(std::string_view uri);

struct UriPort {
    std::optional<std::uint16_t> port;  // nothing when the URI names no port
    std::string error;                  // set when the port is not a number from 0 to 65535
};

UriPort uri_port(const UriParts& parts);

// The address without a user name and password ("https://user:pw@host/v1" gives
// "https://host/v1"; also without a scheme: "user@host:3000" gives "host:3000"), for a log line
// or a message. Everything else stays as written.
std::string without_userinfo(std::string_view uri);

}  // namespace dorvella
