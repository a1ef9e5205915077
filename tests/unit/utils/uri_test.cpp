#include "utils/uri.h"

#include <gtest/gtest.h>

#include <tuple>

namespace dorvella {
namespace {

using Text = std::optional<std::string>;
// Marks a part that is absent, as opposed to one that is present but empty: "/callback?" has the
// query "", while "/callback" has none.
constexpr std::nullopt_t NONE = std::nullopt;

struct Parts {
    std::string scheme;
    bool has_authority;
    std::string userinfo;
    std::string host;
    std::string port_text;
    std::string path;
    Text query;
    Text fragment;
};

// Both overloads tie the same members in the same order, so an expected Parts and an actual
// UriParts compare as tuples. The tuple holds references, so its argument must outlive the
// comparison. A member added to only one overload no longer compiles, and one added to neither is
// not checked.
auto fields(const Parts& p) {
    return std::tie(p.scheme, p.has_authority, p.userinfo, p.host, p.port_text, p.path, p.query,
                    p.fragment);
}
auto fields(const UriParts& p) {
    return std::tie(p.scheme, p.has_authority, p.userinfo, p.host, p.port_text, p.path, p.query,
                    p.fragment);
}

struct SplitCase {
    const char* name;
    std::string uri;
    std::optional<Parts> parts;  // nothing: the split fails with `error`
    std::string error;
    // GoogleTest finds this function by argument lookup and prints the row's name on a failure in
    // place of the raw bytes of the struct.
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

SplitCase splits(const char* name, std::string uri, Parts parts) {
    return {name, std::move(uri), std::move(parts), ""};
}

SplitCase fails(const char* name, std::string uri, std::string error) {
    return {name, std::move(uri), std::nullopt, std::move(error)};
}

class SplitUri : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitUri, Splits) {
    const SplitCase& c = GetParam();
    UriSplit split = split_uri(c.uri);
    // Stops the test when success and expectation differ, so that neither optional is dereferenced
    // empty below.
    ASSERT_EQ(split.parts.has_value(), c.parts.has_value()) << c.uri << ": " << split.error;
    if (c.parts) {
        EXPECT_EQ(fields(*split.parts), fields(*c.parts)) << c.uri;
        EXPECT_EQ(split.error, "");
    } else {
        EXPECT_EQ(split.error, c.error) << c.uri;
    }
}

// Scheme and host are expected in lower case, while userinfo, path, query and fragment keep
// theirs. The last "@" ends the userinfo: "u:p@h:1@host:99" gives "u:p@h:1", host and 99. The
// first "#" starts the fragment, and a "?" counts as a delimiter only before it. The row names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitUri,
    ::testing::Values(
        splits("every_part", "https://Ann@Gw.Example.TEST:8443/V1/chat?x=1&y=2#Top",
               Parts{"https", true, "Ann", "gw.example.test", "8443", "/V1/chat", "x=1&y=2",
                     "Top"}),
        splits("scheme_lowered", "HTTP://LocalHost/",
               Parts{"http", true, "", "localhost", "", "/", NONE, NONE}),
        splits("no_path", "http://h", Parts{"http", true, "", "h", "", "", NONE, NONE}),
        splits("no_scheme_no_host", "gw.test/v1",
               Parts{"", false, "", "", "", "gw.test/v1", NONE, NONE}),
        splits("empty", "", Parts{"", false, "", "", "", "", NONE, NONE}),
        splits("network_path", "//host:80/p", Parts{"", true, "", "host", "80", "/p", NONE, NONE}),
        splits("colon_after_slash_is_path", "a/b:c",
               Parts{"", false, "", "", "", "a/b:c", NONE, NONE}),
        splits("no_authority", "mailto:ann@x.io",
               Parts{"mailto", false, "", "", "", "ann@x.io", NONE, NONE}),
        splits("scheme_characters", "svn+ssh.v-2://h/",
               Parts{"svn+ssh.v-2", true, "", "h", "", "/", NONE, NONE}),
        splits("last_at_ends_userinfo", "https://u:p@h:1@host:99/p",
               Parts{"https", true, "u:p@h:1", "host", "99", "/p", NONE, NONE}),
        splits("empty_port", "https://host:/p",
               Parts{"https", true, "", "host", "", "/p", NONE, NONE}),
        splits("empty_authority", "https://?q", Parts{"https", true, "", "", "", "", "q", NONE}),
        // Query and fragment
        splits("empty_query_is_there", "zondrel://auth/callback?",
               Parts{"zondrel", true, "", "auth", "", "/callback", "", NONE}),
        splits("question_mark_in_query", "http://h/p?a?b",
               Parts{"http", true, "", "h", "", "/p", "a?b", NONE}),
        splits("query_ends_at_fragment", "zondrel://auth/callback?api_key=k#f?x",
               Parts{"zondrel", true, "", "auth", "", "/callback", "api_key=k", "f?x"}),
        splits("question_mark_in_fragment", "zondrel://auth/callback#f?x=1",
               Parts{"zondrel", true, "", "auth", "", "/callback", NONE, "f?x=1"}),
        splits("delimiters_in_query_are_not_structure", "x?a://b/c",
               Parts{"", false, "", "", "", "x", "a://b/c", NONE}),
        // IP literals
        splits("ipv6_with_port", "https://[::1]:8080/v1",
               Parts{"https", true, "", "::1", "8080", "/v1", NONE, NONE}),
        splits("ipv6_lowered", "https://[FE80::A]/x",
               Parts{"https", true, "", "fe80::a", "", "/x", NONE, NONE}),
        fails("ipv6_unclosed", "https://[::1/v1", "Invalid IPv6 URL"),
        fails("ipv6_text_after_bracket", "https://[::1]x/", "Invalid IPv6 URL"),
        fails("closing_bracket_alone", "https://a]b/", "Invalid IPv6 URL"),
        // Schemes
        fails("scheme_starts_with_digit", "1http://x", "Invalid scheme: '1http'"),
        fails("scheme_with_space", "ht tp://x", "Invalid scheme: 'ht tp'"),
        fails("empty_scheme", "://x", "Invalid scheme: ''")),
    [](const auto& info) { return std::string(info.param.name); });

// An empty port with an empty error means that the URI names no port, which is not a failure. Port
// 0 is a value of its own.
struct PortCase {
    const char* name;
    std::string uri;
    std::optional<std::uint16_t> port;
    std::string error;
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class UriPortNumber : public ::testing::TestWithParam<PortCase> {};

TEST_P(UriPortNumber, ReadsThePort) {
    const PortCase& c = GetParam();
    UriSplit split = split_uri(c.uri);
    // Each row must split cleanly, including those whose port is bad, since uri_port needs the
    // parts.
    ASSERT_TRUE(split.parts) << split.error;
    UriPort port = uri_port(*split.parts);
    EXPECT_EQ(port.port, c.port) << c.uri;
    EXPECT_EQ(port.error, c.error) << c.uri;
}

// The value decides and not the number of digits: "0000080" is 80, while 65536 and a number too
// long for any integer type both count as out of range. Only digits are accepted, so "+80" and
// "-1" get the same kind of error as "http", with the text quoted as written.
INSTANTIATE_TEST_SUITE_P(
    Table, UriPortNumber,
    ::testing::Values(
        PortCase{"none", "https://h/p", NONE, ""}, PortCase{"empty", "https://h:/p", NONE, ""},
        PortCase{"zero", "https://h:0", 0, ""}, PortCase{"highest", "https://h:65535", 65535, ""},
        PortCase{"leading_zeros", "https://h:0000080", 80, ""},
        PortCase{"many_zeros", "https://h:0000000000", 0, ""},
        PortCase{"ipv6", "https://[::1]:22/", 22, ""},
        PortCase{"too_high", "https://h:65536", NONE, "Port out of range 0-65535"},
        PortCase{"too_long", "https://h:9999999999999999999999", NONE, "Port out of range 0-65535"},
        PortCase{"word", "https://h:http", NONE,
                 "Port could not be cast to integer value as 'http'"},
        PortCase{"sign", "https://h:+80", NONE, "Port could not be cast to integer value as '+80'"},
        PortCase{"negative", "https://h:-1", NONE,
                 "Port could not be cast to integer value as '-1'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address as it may be logged: a user name and password go, nothing else changes.
TEST(UriWithoutUserinfo, DropsTheUserNameAndPasswordOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@gw.test/v1", "https://gw.test/v1"},
        {"http://user@gw.test:3000", "http://gw.test:3000"},
        {"https://a@b:p@ss@gw.test/v1?x=@y", "https://gw.test/v1?x=@y"},
        {"user:secret@gw.test:3000/v1", "gw.test:3000/v1"},
        {"https://gw.test/v1/@me", "https://gw.test/v1/@me"},
        {"https://gw.test?to=a@b", "https://gw.test?to=a@b"},
        {"https://[::1]:8080/v1", "https://[::1]:8080/v1"},
        {"", ""},
    };
    for (const auto& [uri, expected] : cases) {
        EXPECT_EQ(without_userinfo(uri), expected) << uri;
    }
}

}  // namespace
}  // namespace dorvella
