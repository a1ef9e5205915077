#include "platform_integration/callback_message.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace dorvella {

namespace {

using ordered_json = nlohmann::ordered_json;

// nlohmann's parse errors end with "; last read: '<the text read so far>'", which may hold part
// of the API key. Keep only the description in front of it.
std::string without_quoted_input(const std::string& what) {
    auto cut = what.find("; last read:");
    return cut == std::string::npos ? what : what.substr(0, cut);
}

// A string member: its text, nothing for null or absence; `well_typed` is cleared for any
// other JSON type.
std::optional<std::string> string_member(const ordered_json& object, const char* name,
                                         bool& well_typed) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        well_typed = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::string build_callback_message(const std::string& api_key, const std::string& username,
                                   const std::optional<std::string>& email, double timestamp) {
    ordered_json message = ordered_json::object();
    message["api_key"] = api_key;
    message["username"] = username;
    message["email"] = email ? ordered_json(*email) : ordered_json(nullptr);
    message["timestamp"] = timestamp;
    return message.dump(-1, ' ', /*ensure_ascii=*/true);
}

CallbackMessage parse_callback_message(std::span<const std::uint8_t> data) {
    ordered_json object;
    try {
        object = ordered_json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(without_quoted_input(e.what()));
    }
    if (!object.is_object()) {
        throw std::runtime_error("callback message is not a JSON object");
    }
    CallbackMessage message;
    message.api_key = string_member(object, "api_key", message.well_typed);
    message.username = string_member(object, "username", message.well_typed);
    message.email = string_member(object, "email", message.well_typed);
    if (message.username) {
        message.username_for_log = *message.username;
    } else if (auto it = object.find("username"); it != object.end()) {
        // Only the type: a value of any other type is never written out (a deeply nested one
        // would cost a deep recursion, and none of it is a user name).
        message.username_for_log = it->type_name();
    }
    return message;
}

}  // namespace dorvella
