/*
 * Decides whether an address may serve as a chat provider's base and whether a host or URL means
 * this computer. Both questions rest on the same loopback test, which works on the text of the
 * host alone and looks up no names. Addresses are taken apart by split_uri first, and one that
 * cannot be split is refused as a provider and not counted as loopback.
 */
#include "services/ai/llm/provider_address.h"

#include <charconv>

#include "utils/uri.h"

namespace dorvella::llm {

namespace {

// Four decimal octets, each 0 to 255.
bool is_ipv4_in_127(std::string_view host) {
    int octets = 0;
    int first = -1;
    while (!host.empty()) {
        const std::size_t dot = host.find('.');
        // Without a further dot, find gives npos and substr takes the whole remainder as the last
        // part.
        const std::string_view part = host.substr(0, dot);
        int value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first unfit character without an error, so "1a" is caught only
        // by comparing end with the part's end.
        if (part.empty() || part.size() > 3 || error != std::errc() ||
            end != part.data() + part.size() || value > 255) {
            return false;
        }
        if (octets == 0) {
            first = value;
        }
        ++octets;
        if (dot == std::string_view::npos) {
            break;
        }
        host.remove_prefix(dot + 1);
        // Without this test "127.0.0.1." would leave the loop with four octets counted and pass.
        if (host.empty()) {
            return false;  // a trailing dot
        }
    }
    // Short forms are refused: "127.1" has only two parts.
    return octets == 4 && first == 127;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    // URLs write IPv6 hosts in brackets, so "[::1]" is compared as "::1"; the size test comes
    // first because front and back need a non-empty view.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string lower(host);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // IPv6 is matched as text, so other spellings of the same address do not count as loopback.
    return lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1" ||
           is_ipv4_in_127(lower);
}

bool is_loopback_url(std::string_view url) {
    const UriSplit split = split_uri(url);
    return split.parts && split.parts->has_authority && is_loopback_host(split.parts->host);
}

// The checks run from form to policy and the first problem found is returned, so the scheme is
// judged only once host, user info and port have passed.
std::optional<std::string> provider_address_problem(std::string_view base_url) {
    const UriSplit split = split_uri(base_url);
    if (!split.parts || !split.parts->has_authority || split.parts->host.empty()) {
        return std::string("The address must look like https://host/v1");
    }
    const UriParts& parts = *split.parts;
    if (!parts.userinfo.empty()) {
        return std::string("The address must not carry a user name or password");
    }
    if (const UriPort port = uri_port(parts); !port.error.empty()) {
        return port.error;
    }
    if (parts.scheme == "https") {
        return std::nullopt;
    }
    if (parts.scheme == "http") {
        if (is_loopback_host(parts.host)) {
            return std::nullopt;
        }
        return std::string(
            "Plain http:// is only allowed to this computer (127.0.0.1, localhost); use "
            "https:// for other addresses");
    }
    return std::string("The address must start with https:// (or http:// for this computer)");
}

}  // namespace dorvella::llm
