#pragma once

// The logged-in user of the AI gateway, as kept in memory and in the session file.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace dorvella {

// A local wall-clock date and time without a time zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// The current local date and time of this machine.
LocalDateTime current_local_time();

// "YYYY-MM-DDTHH:MM:SS", followed by "." and six digits of microseconds unless they are zero.
std::string format_local_datetime(LocalDateTime time);

// Reads back exactly the form that format_local_datetime writes (a fraction ".000000" is
// accepted too). Nothing for any other text or for a date or time that does not exist.
std::optional<LocalDateTime> parse_local_datetime(std::string_view text);

struct UserInfo {
    std::string username;
    std::optional<std::string> email;
    std::optional<LocalDateTime> login_time;

    // {"username", "email", "login_time"} in this order; a missing e-mail or login time is
    // null, the login time is written by format_local_datetime.
    ValueMap to_dict() const;

    // The record of a map in the form to_dict writes. `email` and `login_time` may be missing
    // or null, and an empty `login_time` counts as null; other members (added by a newer
    // version) are ignored. A missing or non-text `username`, a member of the wrong type or a
    // `login_time` that does not parse give nothing, with the reason in `error` when given.
    static std::optional<UserInfo> from_dict(const ValueMap& data, std::string* error = nullptr);

    bool operator==(const UserInfo&) const = default;
};

}  // namespace dorvella
