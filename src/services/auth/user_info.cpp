/*
 * Converts the login record between its in-memory form and the ValueMap kept for a session, with
 * the login time as fixed-width text. to_dict writes the time through format_local_datetime, and
 * from_dict reads it back through parse_local_datetime, so a change to the text form must be made
 * in both. Bad input is reported by an empty result, with a reason from from_dict when the caller
 * passes a place for it. The functions share no state.
 */
#include "services/auth/user_info.h"

#include <QDateTime>

#include <fmt/format.h>
#include <charconv>

namespace dorvella {

namespace {

using std::chrono::days;
using std::chrono::microseconds;

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t digits) {
    // Adding before comparing avoids the wrap-around that text.size() - pos would give for a pos
    // past the end.
    if (pos + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

void set_error(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
}

}  // namespace

LocalDateTime current_local_time() {
    // The system clock may tick finer than a microsecond, so the instant is cut to the precision
    // LocalDateTime holds.
    const auto now = std::chrono::floor<microseconds>(std::chrono::system_clock::now());
    const auto msecs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    // Qt knows the local time zone of this machine on every platform, including its
    // daylight-saving rules; the offset applies to this very instant.
    const int offset_seconds =
        QDateTime::fromMSecsSinceEpoch(msecs.count(), Qt::LocalTime).offsetFromUtc();
    // Adding the offset turns the UTC count into wall-clock time: 12:00 UTC with an offset of 7200
    // seconds becomes 14:00. The offset itself is not kept, so the result cannot be turned back
    // into an instant for certain.
    return LocalDateTime{now.time_since_epoch() + std::chrono::seconds{offset_seconds}};
}

std::string format_local_datetime(LocalDateTime time) {
    // Rounding down, not toward zero, keeps the time of day non-negative for dates before 1970
    // too.
    const auto day = std::chrono::floor<days>(time);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss<microseconds> tod{time - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                   unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                                   tod.minutes().count(), tod.seconds().count());
    // Padding to six digits keeps the value and the length the parser expects: 5 microseconds
    // become ".000005".
    if (const auto micros = tod.subseconds().count(); micros != 0) {
        text += fmt::format(".{:06}", micros);
    }
    return text;
}

std::optional<LocalDateTime> parse_local_datetime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.ffffff]
    constexpr std::size_t base_length = 19;
    // Only 19 or 26 characters pass, which also makes the fixed indexes below valid.
    if (text.size() != base_length && text.size() != base_length + 7) {
        return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = read_digits(text, 0, 4);
    const auto month = read_digits(text, 5, 2);
    const auto day = read_digits(text, 8, 2);
    const auto hour = read_digits(text, 11, 2);
    const auto minute = read_digits(text, 14, 2);
    const auto second = read_digits(text, 17, 2);
    // Starts at zero, not empty, so that a text without a fraction passes the check for unread
    // fields below.
    std::optional<int> micros = 0;
    if (text.size() > base_length) {
        if (text[base_length] != '.') {
            return std::nullopt;
        }
        micros = read_digits(text, base_length + 1, 6);
    }
    if (!year || !month || !day || !hour || !minute || !second || !micros) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                          std::chrono::month{static_cast<unsigned>(*month)},
                                          std::chrono::day{static_cast<unsigned>(*day)}};
    // The digits cannot give a negative number, so upper limits are enough for the time. ok()
    // knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29 passes. A leap second,
    // :60, is refused.
    if (*year < 1 || !ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return LocalDateTime{std::chrono::local_days{ymd}} + std::chrono::hours{*hour} +
           std::chrono::minutes{*minute} + std::chrono::seconds{*second} + microseconds{*micros};
}

ValueMap UserInfo::to_dict() const {
    ValueMap map;
    map.insert_or_assign("username", username);
    // An absent value is written as null, so the map has the same three members for every user.
    map.insert_or_assign("email", email ? Value(*email) : Value());
    map.insert_or_assign("login_time",
                         login_time ? Value(format_local_datetime(*login_time)) : Value());
    return map;
}

// Fills a local record member by member, in whatever order the map yields them; an error drops it
// whole, so callers never see a half-read user.
std::optional<UserInfo> UserInfo::from_dict(const ValueMap& data, std::string* error) {
    UserInfo info;
    bool has_username = false;
    for (const auto& [name, value] : data) {
        if (name == "username") {
            const std::string* text = value.as_string();
            if (!text) {
                set_error(error, "username is not a text");
                return std::nullopt;
            }
            info.username = *text;
            has_username = true;
        } else if (name == "email") {
            if (value.is_null()) {
                continue;
            }
            const std::string* text = value.as_string();
            if (!text) {
                set_error(error, "email is not a text");
                return std::nullopt;
            }
            info.email = *text;
        } else if (name == "login_time") {
            if (value.is_null()) {
                continue;
            }
            const std::string* text = value.as_string();
            if (!text) {
                set_error(error, "login_time is not a text");
                return std::nullopt;
            }
            if (text->empty()) {
                continue;
            }
            info.login_time = parse_local_datetime(*text);
            if (!info.login_time) {
                set_error(error, "login_time is not of the form YYYY-MM-DDTHH:MM:SS[.ffffff]");
                return std::nullopt;
            }
        }
        // Any other member (one a newer version may add) is ignored.
    }
    // A separate flag is needed because an empty username is accepted here and would look the same
    // as a missing one.
    if (!has_username) {
        set_error(error, "user_info is missing 'username'");
        return std::nullopt;
    }
    return info;
}

}  // namespace dorvella
