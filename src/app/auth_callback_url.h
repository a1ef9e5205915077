#pragma once

// The login callback URL that the browser opens after a successful login:
// zondrel://auth/callback?api_key=...&username=...&email=...

#include <optional>
#include <string>
#include <string_view>

namespace dorvella {

inline constexpr std::string_view ZONDREL_URL_SCHEME = "zondrel";
inline constexpr std::string_view ZONDREL_URL_PREFIX = "zondrel://auth/callback";

struct AuthCallbackData {
    std::optional<std::string> api_key;
    std::optional<std::string> username;
    std::optional<std::string> email;

    // Both the key and the user name are there (and therefore not blank).
    bool is_valid() const { return api_key && !api_key->empty() && username && !username->empty(); }
};

// Reads a callback URL. Nothing when the URL does not begin with ZONDREL_URL_PREFIX (compared
// case-sensitively) or its path is not exactly "/callback", i.e. when the prefix is followed by
// anything but the end, a query ("?...") or a fragment ("#...").
//
// The query is read as form data: items separated by "&", name and value by the first "=",
// "+" is a space and %XX escapes are bytes. A "%" not followed by two hex digits stays as it
// is; bytes that are not valid UTF-8 become U+FFFD. Items without "=" or with an empty value
// are dropped, and the first occurrence of a name wins. An api_key or username that is only
// white space is absent; values are otherwise kept exactly as decoded. Never throws.
std::optional<AuthCallbackData> parse_auth_callback_url(std::string_view url);

}  // namespace dorvella
