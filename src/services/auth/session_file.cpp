#include "services/auth/session_file.h"

#include <nlohmann/json.hpp>

namespace dorvella {

namespace {

using json = nlohmann::ordered_json;

json to_json_value(const Value& value) {
    if (const std::string* text = value.as_string()) {
        return *text;
    }
    return nullptr;
}

// One member of user_info as a Value. Arrays and objects are never taken apart (no member of
// the record is one, and a deeply nested value must not cost a deep recursion): they become a
// list or a table with nothing in it, which the record's reader refuses as the wrong type.
Value from_json_member(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::boolean:
            return value.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return static_cast<long long>(value.get<std::int64_t>());
        case json::value_t::number_float:
            return value.get<double>();
        case json::value_t::array:
            return ValueList{};
        case json::value_t::object:
            return ValueMap{};
        default:
            return {};
    }
}

}  // namespace

std::string render_session(std::string_view stored_key, const UserInfo& user) {
    json user_info = json::object();
    for (const auto& [name, value] : user.to_dict()) {
        user_info[name] = to_json_value(value);
    }
    json session = json::object();
    session["api_key"] = std::string(stored_key);
    session["user_info"] = std::move(user_info);
    // ensure_ascii: every non-ASCII character becomes a \u escape (surrogate pairs beyond the
    // BMP), as the file's readers expect.
    return session.dump(2, ' ', true);
}

StoredSession parse_session(std::string_view text) {
    // Parsing without exceptions: the library's parse errors quote the text around the fault,
    // and a session file may hold a key in plain text.
    const json session = json::parse(text.begin(), text.end(), nullptr, false);
    if (session.is_discarded()) {
        throw SessionFormatError("Session file is not valid JSON");
    }
    if (!session.is_object()) {
        throw SessionFormatError("Invalid session data format");
    }
    const auto key = session.find("api_key");
    const auto user = session.find("user_info");
    const auto empty = [&](json::const_iterator it) {
        return it == session.end() || it->is_null() ||
               (it->is_string() && it->get_ref<const std::string&>().empty()) ||
               (it->is_object() && it->empty());
    };
    if (empty(key) || empty(user)) {
        throw SessionFormatError("Missing required session data");
    }
    if (!key->is_string() || !user->is_object()) {
        throw SessionFormatError("Invalid session data format");
    }
    StoredSession stored;
    stored.api_key = key->get<std::string>();
    for (const auto& [name, item] : user->items()) {
        stored.user_info.insert_or_assign(name, from_json_member(item));
    }
    return stored;
}

}  // namespace dorvella
