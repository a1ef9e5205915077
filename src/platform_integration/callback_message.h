#pragma once

// The login-callback message carried by the callback channel: one JSON object, UTF-8, with the
// members api_key, username, email (string or null) and timestamp, written in this order.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace dorvella {

// Receives (api key, user name, e-mail or nothing) of an accepted callback.
using CallbackHandler = std::function<void(const std::string& api_key, const std::string& username,
                                           const std::optional<std::string>& email)>;

struct CallbackMessage {
    std::optional<std::string> api_key;
    std::optional<std::string> username;
    std::optional<std::string> email;
    // False when api_key, username or email is there but neither a string nor null.
    bool well_typed = true;
    // The username member for the log: its text (still to be escaped by the writer), else the
    // name of its JSON type ("null", "number", "array", ...; "null" when it is missing).
    std::string username_for_log = "null";

    // Both the key and the user name are non-empty strings.
    bool is_valid() const {
        return well_typed && api_key && !api_key->empty() && username && !username->empty();
    }
};

// The message for the given values, `timestamp` being seconds since the Unix epoch. Characters
// outside ASCII are written as \u escapes. Throws when a value is not valid UTF-8.
std::string build_callback_message(const std::string& api_key, const std::string& username,
                                   const std::optional<std::string>& email, double timestamp);

// Reads a received message; `timestamp` and unknown members are ignored. Throws
// std::runtime_error when the bytes are not UTF-8, not JSON or not a JSON object; the error
// text never quotes the message, which carries a secret.
CallbackMessage parse_callback_message(std::span<const std::uint8_t> data);

}  // namespace dorvella
