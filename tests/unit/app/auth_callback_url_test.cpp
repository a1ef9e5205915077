/*
 * Checks parse_auth_callback_url against a table of URLs, with one test for each row. A row pairs
 * a URL with the key, username and email expected from it and the expected answer of is_valid().
 * The test first compares whether anything was parsed at all; rows built by rejected() end there,
 * and the others go on to the field checks. A URL can parse and still be invalid, as the bare
 * callback address without a query does.
 */
#include "app/auth_callback_url.h"

#include <gtest/gtest.h>

namespace dorvella {
namespace {

using Field = std::optional<std::string>;
// Converts to an empty Field, which is not equal to a Field holding "". The rows use it to say
// that a blank key or username is reported as missing.
constexpr std::nullopt_t ABSENT = std::nullopt;

struct UrlCase {
    const char* name;
    std::string url;
    bool parsed;  // false: the parser gives nothing
    Field api_key;
    Field username;
    Field email;
    // In the rows this is true when both the key and the username are present; a missing or blank
    // email does not change it.
    bool valid;
    // GoogleTest finds this function by argument-dependent lookup and prints the row's name for
    // the parameter instead of the bytes of the struct.
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

// The three fields and the validity flag are fillers, because the test returns before comparing
// them when nothing was parsed.
UrlCase rejected(const char* name, std::string url) {
    return {name, std::move(url), false, ABSENT, ABSENT, ABSENT, false};
}

const std::string P = "zondrel://auth/callback";

class CallbackUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CallbackUrl, Parses) {
    const UrlCase& c = GetParam();
    std::optional<AuthCallbackData> data = parse_auth_callback_url(c.url);
    // Ends the test on a mismatch, so a URL that was accepted against expectation is not also
    // compared with the fillers of a rejected row.
    ASSERT_EQ(data.has_value(), c.parsed) << c.url;
    if (!data) {
        return;
    }
    EXPECT_EQ(data->api_key, c.api_key);
    EXPECT_EQ(data->username, c.username);
    EXPECT_EQ(data->email, c.email);
    EXPECT_EQ(data->is_valid(), c.valid);
}

// The lambda at the end turns each row's name into the test's name, so names must be unique and
// made of letters, digits and underscores. In "malformed_escapes_stay", 50%25%zz%4 decodes to
// 50%%zz%4: %25 becomes a percent sign, while %zz and the cut %4 stay as written. In
// "invalid_utf8_replaced", %FF gives one replacement character, and the cut sequence %E2%82 gives
// one as well, not two. "escaped_nul_kept" passes the length 2 because a plain literal would end
// at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, CallbackUrl,
    ::testing::Values(
        UrlCase{"complete", P + "?api_key=sk-1&username=ann&email=ann%40x.io", true, "sk-1", "ann",
                "ann@x.io", true},
        UrlCase{"no_email", P + "?api_key=sk-1&username=ann", true, "sk-1", "ann", ABSENT, true},
        UrlCase{"order_free", P + "?email=e&username=u&api_key=k", true, "k", "u", "e", true},
        UrlCase{"no_query", P, true, ABSENT, ABSENT, ABSENT, false},
        UrlCase{"empty_query", P + "?", true, ABSENT, ABSENT, ABSENT, false},
        // Blank or empty values
        UrlCase{"empty_key", P + "?api_key=&username=u", true, ABSENT, "u", ABSENT, false},
        UrlCase{"spaces_key", P + "?api_key=%20%20&username=u", true, ABSENT, "u", ABSENT, false},
        UrlCase{"plus_tab_key", P + "?api_key=+%09+&username=u", true, ABSENT, "u", ABSENT, false},
        UrlCase{"ideographic_space_user", P + "?api_key=k&username=%E3%80%80", true, "k", ABSENT,
                ABSENT, false},
        // The program's one white-space rule also counts the information separators.
        UrlCase{"separator_user", P + "?api_key=k&username=%1C%1F", true, "k", ABSENT, ABSENT,
                false},
        UrlCase{"blank_email_kept", P + "?api_key=k&username=u&email=%20", true, "k", "u", " ",
                true},
        UrlCase{"values_not_trimmed", P + "?api_key=%20k%20&username=u+", true, " k ", "u ", ABSENT,
                true},
        // Repeated names and odd items
        UrlCase{"first_wins", P + "?api_key=first&api_key=second&username=u", true, "first", "u",
                ABSENT, true},
        UrlCase{"empty_does_not_count", P + "?api_key=&api_key=second&username=u", true, "second",
                "u", ABSENT, true},
        UrlCase{"item_without_equals", P + "?api_key&username=u&api_key=k", true, "k", "u", ABSENT,
                true},
        UrlCase{"value_with_equals", P + "?api_key=a=b&username=u", true, "a=b", "u", ABSENT, true},
        UrlCase{"semicolon_is_not_a_separator", P + "?api_key=k;username=x&username=u", true,
                "k;username=x", "u", ABSENT, true},
        UrlCase{"escaped_name", P + "?api%5Fkey=k&user%6Eame=u", true, "k", "u", ABSENT, true},
        UrlCase{"unknown_names", P + "?token=t&api_key=k&username=u&x=", true, "k", "u", ABSENT,
                true},
        // Decoding
        UrlCase{"plus_is_space", P + "?api_key=k&username=John+Smith", true, "k", "John Smith",
                ABSENT, true},
        UrlCase{"escaped_plus_stays", P + "?api_key=a%2Bb&username=u", true, "a+b", "u", ABSENT,
                true},
        UrlCase{"utf8_escapes", P + "?api_key=k&username=Zo%C3%AB%20%E6%9D%8E", true, "k", "Zoë 李",
                ABSENT, true},
        UrlCase{"raw_utf8", P + "?api_key=k&username=Zoë", true, "k", "Zoë", ABSENT, true},
        UrlCase{"malformed_escapes_stay", P + "?api_key=50%25%zz%4&username=%", true, "50%%zz%4",
                "%", ABSENT, true},
        UrlCase{"invalid_utf8_replaced", P + "?api_key=k&username=a%FFb%E2%82c", true, "k",
                "a\uFFFDb\uFFFDc", ABSENT, true},
        UrlCase{"escaped_nul_kept", P + "?api_key=k%00&username=u", true, std::string("k\0", 2),
                "u", ABSENT, true},
        // Fragments
        UrlCase{"fragment_after_query", P + "?api_key=k&username=u&email=e%40x#section", true, "k",
                "u", "e@x", true},
        UrlCase{"fragment_only", P + "#api_key=k&username=u", true, ABSENT, ABSENT, ABSENT, false},
        UrlCase{"query_inside_fragment", P + "#x?api_key=k&username=u", true, ABSENT, ABSENT,
                ABSENT, false},
        // Rejected outright
        rejected("empty", ""), rejected("capital_scheme", "ZONDREL://auth/callback?api_key=k"),
        rejected("capital_host", "zondrel://AUTH/callback?api_key=k&username=u"),
        rejected("slash_after_prefix", P + "/?api_key=k&username=u"),
        rejected("letter_after_prefix", P + "s?api_key=k&username=u"),
        rejected("other_scheme", "https://auth/callback?api_key=k&username=u"),
        rejected("leading_space", " " + P + "?api_key=k&username=u"),
        rejected("port", "zondrel://auth:80/callback?api_key=k&username=u")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvella
