/*
 * Checks two UTF-8 helpers, one that counts code points and one that recognises text made of white
 * space alone, with well-formed and malformed bytes. Neither helper may reject or skip bad bytes.
 */
#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvella {
namespace {

struct CountCase {
    const char* label;
    std::string text;
    std::size_t expected;
};

TEST(UnicodeTextTest, CountsCodePointsNotBytes) {
    // Each byte of a malformed sequence counts as one: the cut-off \xe4\xb8 gives 2 and the
    // encoded surrogate 3. Decoding then resumes, so \xff followed by a valid character gives 2.
    const CountCase cases[] = {
        {"empty", "", 0},
        {"ascii", "hello", 5},
        {"chinese (3 bytes each)", "你好世界", 4},
        {"outside the BMP (4 bytes)", "😀𝄞", 2},
        {"mixed scripts", "a中😀é", 4},
        {"lone lead byte", "\xff", 1},
        {"truncated sequence", "\xe4\xb8", 2},
        {"stray continuation bytes", "\x80\x80\x80", 3},
        {"overlong slash", "\xc0\xaf", 2},
        {"encoded surrogate", "\xed\xa0\x80", 3},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 4},
        {"valid after invalid", "\xff中", 2},
    };
    for (const auto& c : cases) {
        // The label is printed instead of the text, because several rows are not valid UTF-8.
        EXPECT_EQ(count_code_points(c.text), c.expected) << c.label;
    }
}

TEST(UnicodeTextTest, BlankMeansUnicodeWhiteSpaceOnly) {
    // Empty text counts as blank, and one character of content anywhere makes the text non-blank.
    const struct {
        std::string text;
        bool blank;
    } cases[] = {
        {"", true},
        {"   ", true},
        {" \t\r\n\v\f", true},
        {"\u3000\u3000", true},  // ideographic space
        {"\u00a0\u2003", true},  // no-break space, em space
        {"\u2028\u2029", true},  // line and paragraph separators
        {" a ", false},
        {"\u200b", false},  // zero-width space is not white space
        {"\xff", false},    // a malformed byte is content
        {" \u3000x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blank(c.text), c.blank) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace dorvella
