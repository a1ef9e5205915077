/*
 * Pins down the text form of local times and the conversion of a user record to and from a
 * ValueMap. Times built by at() are formatted, and fixed texts are parsed back to them; refused
 * texts must give nullopt. The record tests then go through to_dict and from_dict, where
 * login_time takes that same text form and absent members are null.
 */
#include "services/auth/user_info.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <string>

namespace dorvella {
namespace {

using namespace std::chrono;

// Adds the clock parts to midnight of the date without checking ranges: hour 24 would become 00:00
// of the next day instead of failing.
LocalDateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(LocalDateTimeText, WritesMicrosecondsOnlyWhenNotZero) {
    struct Case {
        LocalDateTime time;
        const char* text;
    };
    const Case cases[] = {
        {at(2025, 1, 31, 14, 5, 9), "2025-01-31T14:05:09"},
        {at(2025, 1, 31, 14, 5, 9, 123456), "2025-01-31T14:05:09.123456"},
        {at(2025, 1, 31, 14, 5, 9, 7), "2025-01-31T14:05:09.000007"},
        {at(2024, 2, 29, 0, 0, 0, 500000), "2024-02-29T00:00:00.500000"},
        {at(1999, 12, 31, 23, 59, 59, 999999), "1999-12-31T23:59:59.999999"},
    };
    // Parsing starts from the literal, not from the formatter's output, so an error shared by both
    // directions cannot cancel itself out. 7 microseconds must be padded to .000007, not written
    // as .7.
    for (const Case& c : cases) {
        EXPECT_EQ(format_local_datetime(c.time), c.text);
        EXPECT_EQ(parse_local_datetime(c.text), c.time) << c.text;
    }
}

TEST(LocalDateTimeText, AcceptsAZeroFraction) {
    // The formatter drops a zero fraction, so no round trip covers this input; the parser has to
    // take it all the same.
    EXPECT_EQ(parse_local_datetime("2025-01-31T14:05:09.000000"), at(2025, 1, 31, 14, 5, 9));
}

TEST(LocalDateTimeText, RejectsEveryOtherForm) {
    // Impossible dates must fail rather than roll over: plain day arithmetic would turn 2025-02-30
    // into 2 March.
    const char* rejected[] = {
        "",
        "2025-01-31",
        "2025-01-31 14:05:09",          // space instead of T
        "31/01/2025 14:05",             // another format
        "2025-01-31T14:05",             // no seconds
        "2025-01-31T14:05:09.123",      // milliseconds only
        "2025-01-31T14:05:09.1234567",  // seven digits
        "2025-01-31T14:05:09Z",         // with a zone
        "2025-01-31T14:05:09+01:00",    // with an offset
        "2025-02-30T14:05:09",          // no such day
        "2023-02-29T00:00:00",          // not a leap year
        "2025-13-01T00:00:00",          // no such month
        "2025-01-31T24:00:00",          // no such hour
        "2025-01-31T14:60:00",          // no such minute
        "2025-01-31T14:05:60",          // leap second
        "0000-01-01T00:00:00",          // year zero
        "2025-01-3aT14:05:09",          // not a digit
        "+025-01-31T14:05:09",          // sign
    };
    for (const char* text : rejected) {
        EXPECT_EQ(parse_local_datetime(text), std::nullopt) << text;
    }
}

TEST(LocalDateTimeText, CurrentLocalTimeFollowsTheLocalZone) {
    // A zone eight hours east of UTC, written the POSIX way, needs no zone database.
    const QByteArray saved = qgetenv("TZ");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag
    // decides between restoring and removing TZ.
    const bool had_tz = qEnvironmentVariableIsSet("TZ");
    // POSIX counts the offset from local time to UTC, hence the minus sign for a zone to the east:
    // 04:00 UTC is 12:00 here.
    qputenv("TZ", "XST-8");
    const auto utc = floor<microseconds>(system_clock::now()).time_since_epoch();
    const LocalDateTime local = current_local_time();
    if (had_tz) {
        qputenv("TZ", saved);
    } else {
        qunsetenv("TZ");
    }
    // The five seconds allow for a slow machine between the two clock readings, yet are far below
    // the eight hours by which a UTC result would be off.
    const auto difference = local.time_since_epoch() - (utc + hours{8});
    EXPECT_LT(abs(difference), seconds{5});
}

TEST(UserInfoDict, WritesMembersInOrderWithNulls) {
    const UserInfo full{"alice", "alice@example.com", at(2025, 1, 31, 14, 5, 9, 42)};
    const ValueMap expected_full{{"username", "alice"},
                                 {"email", "alice@example.com"},
                                 {"login_time", "2025-01-31T14:05:09.000042"}};
    EXPECT_EQ(full.to_dict(), expected_full);

    const UserInfo bare{"bob", std::nullopt, std::nullopt};
    const ValueMap expected_bare{{"username", "bob"}, {"email", nullptr}, {"login_time", nullptr}};
    EXPECT_EQ(bare.to_dict(), expected_bare);

    // Walks the map itself, so the order is checked whether or not map equality looks at it.
    std::vector<std::string> order;
    for (const auto& [name, value] : full.to_dict()) {
        order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"username", "email", "login_time"}));
}

TEST(UserInfoDict, ReadsBackWhatItWrites) {
    // An empty email must come back as an empty string, distinct from the missing email of the
    // second record.
    const UserInfo infos[] = {
        {"alice", "alice@example.com", at(2025, 1, 31, 14, 5, 9, 42)},
        {"Zoë 张", std::nullopt, at(2025, 6, 1, 0, 0, 0)},
        {"carol", "", std::nullopt},
    };
    for (const UserInfo& info : infos) {
        EXPECT_EQ(UserInfo::from_dict(info.to_dict()), info) << info.username;
    }
}

TEST(UserInfoDict, OptionalMembersMayBeMissingNullOrEmpty) {
    const ValueMap only_name{{"username", "alice"}};
    EXPECT_EQ(UserInfo::from_dict(only_name), (UserInfo{"alice", std::nullopt, std::nullopt}));

    // Empty text means no login time here, although parse_local_datetime refuses it.
    const ValueMap empty_time{{"username", "alice"}, {"email", nullptr}, {"login_time", ""}};
    EXPECT_EQ(UserInfo::from_dict(empty_time), (UserInfo{"alice", std::nullopt, std::nullopt}));
}

// Members a newer version may add are ignored, whatever their type.
TEST(UserInfoDict, IgnoresUnknownMembers) {
    const ValueMap data{{"username", "alice"}, {"role", "admin"}, {"team", ValueMap{{"a", 1}}}};
    EXPECT_EQ(UserInfo::from_dict(data), (UserInfo{"alice", std::nullopt, std::nullopt}));
}

TEST(UserInfoDict, RejectsInvalidObjectsWithAReason) {
    struct Case {
        const char* name;
        ValueMap data;
    };
    const Case cases[] = {
        {"no username", {{"email", "a@b"}, {"login_time", nullptr}}},
        {"null username", {{"username", nullptr}}},
        {"numeric username", {{"username", 7}}},
        {"numeric email", {{"username", "alice"}, {"email", 5}}},
        {"login time in another format",
         {{"username", "alice"}, {"login_time", "31/01/2025 14:05"}}},
        {"login time not text", {{"username", "alice"}, {"login_time", 1738332309}}},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a reason left by an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_EQ(UserInfo::from_dict(c.data, &error), std::nullopt) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace dorvella
