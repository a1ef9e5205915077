/*
 * Pins the exact text that render_session writes and checks how parse_session takes such text
 * apart. Neither direction touches a disk: a string goes in and a string or a StoredSession comes
 * out. The API key passes through as it stands, so protecting it is the caller's work. Text that
 * cannot be used ends in a SessionFormatError with a fixed message.
 */
#include "services/auth/session_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dorvella {
namespace {

using namespace std::chrono;

TEST(SessionFileText, IndentsByTwoAndEscapesNonAscii) {
    const UserInfo user{"Zoë 张 😀", "zoe@example.com",
                        local_days{year{2025} / 1 / 31} + hours{14} + minutes{5} + seconds{9} +
                            microseconds{123456}};
    EXPECT_EQ(render_session("QUJDRA==", user),
              "{\n"
              "  \"api_key\": \"QUJDRA==\",\n"
              "  \"user_info\": {\n"
              "    \"username\": \"Zo\\u00eb \\u5f20 \\ud83d\\ude00\",\n"
              "    \"email\": \"zoe@example.com\",\n"
              "    \"login_time\": \"2025-01-31T14:05:09.123456\"\n"
              "  }\n"
              "}");
}

TEST(SessionFileText, WritesNullsForUnknownEmailAndTime) {
    EXPECT_EQ(render_session("k", UserInfo{"bob", std::nullopt, std::nullopt}),
              "{\n"
              "  \"api_key\": \"k\",\n"
              "  \"user_info\": {\n"
              "    \"username\": \"bob\",\n"
              "    \"email\": null,\n"
              "    \"login_time\": null\n"
              "  }\n"
              "}");
}

TEST(SessionFileText, ReadsBothMembers) {
    const StoredSession stored = parse_session(
        R"({"api_key": "c2s=", "user_info": {"username": "Zo\u00eb", "email": null, "x": [1, {"y": true}]}})");
    EXPECT_EQ(stored.api_key, "c2s=");
    // A list or a table in user_info is not taken apart (no member of the record is one).
    const ValueMap expected{{"username", "Zoë"}, {"email", nullptr}, {"x", ValueList{}}};
    EXPECT_EQ(stored.user_info, expected);
}

TEST(SessionFileText, NamesWhatIsWrongWithoutQuotingTheFile) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Wrong types and absent values get different messages: a key of 12345 is an invalid format,
    // while null, "" or an empty user_info counts as missing. The \xff case is well-formed JSON
    // apart from its invalid UTF-8.
    const Case cases[] = {
        {"sk-secret-in-a-broken-file {", "Session file is not valid JSON"},
        {R"({"api_key": "sk-secret-never-closed)", "Session file is not valid JSON"},
        {"", "Session file is not valid JSON"},
        {"{\"api_key\": \"sk-secret\xff\", \"user_info\": {\"username\": \"a\"}}",
         "Session file is not valid JSON"},
        {"[\"sk-secret\"]", "Invalid session data format"},
        {"\"sk-secret\"", "Invalid session data format"},
        {R"({"api_key": "sk-secret"})", "Missing required session data"},
        {R"({"user_info": {"username": "a"}})", "Missing required session data"},
        {R"({"api_key": "", "user_info": {"username": "a"}})", "Missing required session data"},
        {R"({"api_key": null, "user_info": {"username": "a"}})", "Missing required session data"},
        {R"({"api_key": "sk-secret", "user_info": {}})", "Missing required session data"},
        {R"({"api_key": 12345, "user_info": {"username": "a"}})", "Invalid session data format"},
        {R"({"api_key": "sk-secret", "user_info": "alice"})", "Invalid session data format"},
    };
    for (const Case& c : cases) {
        try {
            parse_session(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const SessionFormatError& e) {
            // Comparing the whole message proves that no part of the file, and so no key, was
            // added to it.
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace dorvella
