#pragma once

// The text of the session file: one JSON object
//
//   {
//     "api_key": "<stored key>",
//     "user_info": {
//       "username": "...",
//       "email": "..." or null,
//       "login_time": "YYYY-MM-DDTHH:MM:SS[.ffffff]" or null
//     }
//   }
//
// indented by two spaces, every character outside ASCII written as a \u escape.

#include <stdexcept>
#include <string>
#include <string_view>

#include "services/auth/user_info.h"
#include "utils/value.h"

namespace dorvella {

// The members of a session file as stored: the key still in its stored form (Base64 of the
// protected key, or an older file's plain key) and the user as a map for UserInfo::from_dict.
struct StoredSession {
    std::string api_key;
    ValueMap user_info;
};

// Why a session file's text cannot be used. The message never quotes the file's content, which
// may hold a key.
class SessionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string render_session(std::string_view stored_key, const UserInfo& user);

// The two members of a session file. Throws SessionFormatError: "Session file is not valid
// JSON", "Invalid session data format" (not an object, or a member of the wrong type),
// "Missing required session data" (a member missing, null or empty).
StoredSession parse_session(std::string_view text);

}  // namespace dorvella
