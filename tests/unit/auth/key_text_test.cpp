/*
 * Table tests for two text helpers used on keys: one trims ASCII and Unicode white space from both
 * ends and leaves malformed bytes alone, the other tells well-formed UTF-8 from malformed.
 */
#include "services/auth/key_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvella {
namespace {

TEST(KeyText, TrimsAsciiAndUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"sk-123", "sk-123"},
        {"  sk-123\t\r\n", "sk-123"},
        {"\u3000sk-123\u3000", "sk-123"},  // ideographic space
        {"\u00a0sk 123\u2003", "sk 123"},  // inner space stays
        {"   ", ""},
        {"\u3000\u00a0 \t", ""},
        {"", ""},
        {"\xff sk \xfe", "\xff sk \xfe"},   // malformed bytes are kept, not spaces
        {" \xe0\x80\xa0", "\xe0\x80\xa0"},  // an overlong space is not a space
        {" 密钥 ", "密钥"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_whitespace(c.in), c.out) << c.in;
    }
}

TEST(KeyText, RecognisesWellFormedUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("sk-123 密钥 😀"));
    // In turn: a byte UTF-8 never uses, a two-byte and a three-byte sequence cut short, an
    // overlong slash, a surrogate, a code point above U+10FFFF, and a continuation byte without a
    // lead.
    const char* malformed[] = {
        "\xff", "\xc3", "\xe5\xaf", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"};
    for (const char* text : malformed) {
        EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(std::string(text));
    }
}

}  // namespace
}  // namespace dorvella
