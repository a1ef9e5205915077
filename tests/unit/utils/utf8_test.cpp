#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <string>

namespace dorvella::utf8 {
namespace {

std::string shown(const std::string& text) {
    return ::testing::PrintToString(text);
}

TEST(Utf8Validity, AcceptsWellFormedTextAndLocatesTheFirstBadSequence) {
    const struct {
        std::string text;
        bool valid;
        std::size_t bad_offset;
    } cases[] = {
        {"", true, 0},
        {"plain", true, 0},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", true, 0},
        {"sk-123 密钥 😀", true, 0},
        // The edges of the ranges the second byte may take.
        {"\xed\x9f\xbf", true, 0},      // U+D7FF, last before the surrogates
        {"\xee\x80\x80", true, 0},      // U+E000, first after them
        {"\xef\xbf\xbf", true, 0},      // U+FFFF
        {"\xf0\x90\x80\x80", true, 0},  // U+10000
        {"\xf4\x8f\xbf\xbf", true, 0},  // U+10FFFF
        {"\x80", false, 0},             // stray continuation byte
        {"a\x80", false, 1},
        {"\xff", false, 0},
        {"\xf5\x80\x80\x80", false, 0},  // lead byte beyond U+10FFFF
        {"\xc3", false, 0},              // truncated
        {"ab\xc3", false, 2},
        {"\xe5\xaf", false, 0},
        {"\xe4\xb8"
         "a",
         false, 0},                      // continuation missing
        {"\xc0\xaf", false, 0},          // overlong
        {"\xe0\x9f\xbf", false, 0},      // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", false, 0},  // overlong four-byte form
        {"\xed\xa0\x80", false, 0},      // surrogate
        {"x\xed\xa0\x80", false, 1},
        {"\xf4\x90\x80\x80", false, 0},  // above U+10FFFF
        {"ok \xe4\xb8\xad \xff \x80", false, 7},
    };
    for (const auto& c : cases) {
        std::size_t bad = 12345;
        EXPECT_EQ(is_valid(c.text, &bad), c.valid) << shown(c.text);
        EXPECT_EQ(is_valid(c.text), c.valid) << shown(c.text);
        EXPECT_EQ(bad, c.valid ? 12345 : c.bad_offset) << shown(c.text);
    }
}

TEST(Utf8Encoding, WritesEachLengthAndDecodesBack) {
    const struct {
        char32_t code_point;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFD, "\xef\xbf\xbd"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "😀"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
        const Decoded d = decode(c.bytes, 0);
        EXPECT_TRUE(d.valid) << shown(c.bytes);
        EXPECT_EQ(d.code_point, c.code_point) << shown(c.bytes);
        EXPECT_EQ(d.length, c.bytes.size()) << shown(c.bytes);
    }
}

TEST(Utf8Replacement, EachMaximalInvalidSubpartBecomesOneReplacementCharacter) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"Zoë 李 😀", "Zoë 李 😀"},
        {"\uFFFD", "\uFFFD"},
        {"a\xff"
         "b\xe2\x82"
         "c",
         "a\uFFFDb\uFFFDc"},
        {"\xe2\x82", "\uFFFD"},  // truncated at the end
        {"\xf0\x9f\x98"
         "a",
         "\uFFFD"
         "a"},                                   // three of four bytes
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // C0 is never a lead byte
        {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},  // overlong: E0 needs A0..BF next
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: ED needs 80..9F next
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},
        {"\xe4\xb8\xe4\xb8\xad", "\uFFFD中"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_replacements(c.text), c.expected) << shown(c.text);
    }
}

TEST(Utf8Count, CountsCodePointsAndEachMalformedByte) {
    const struct {
        const char* label;
        std::string text;
        std::size_t expected;
    } cases[] = {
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
        {"truncated before valid", "\xe4\xb8中", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_code_points(c.text), c.expected) << c.label;
    }
}

TEST(Utf8FirstCodePoints, CutsOnlyBetweenCodePoints) {
    const struct {
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"Hi", 50, "Hi"},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"翻译润色纠错", 2, "翻译"},
        {"a😀b", 2, "a😀"},
        {"\xff\xfe"
         "abc",
         3,
         "\xff\xfe"
         "a"},                    // stray bytes count one each
        {"\xe7\xbf", 1, "\xe7"},  // a cut sequence is not swallowed whole
        {"\xed\xa0\x80"
         "x",
         1, "\xed"},  // nor an encoded surrogate
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_code_points(c.text, c.count), c.expected)
            << shown(c.text) << " " << c.count;
        // The cut agrees with the count.
        EXPECT_EQ(count_code_points(first_code_points(c.text, c.count)),
                  std::min(c.count, count_code_points(c.text)))
            << shown(c.text);
    }
}

TEST(Utf8Space, WhiteSpacePropertyAndTheInformationSeparators) {
    const struct {
        char32_t code_point;
        bool space;  // Unicode's White_Space, plus U+001C..U+001F
    } cases[] = {
        {0x08, false},   {0x09, true},    {0x0D, true},    {0x0E, false},  {0x1B, false},
        {0x1C, true},    {0x1F, true},    {0x20, true},    {0x21, false},  {0x85, true},
        {0xA0, true},    {0x1680, true},  {0x180E, false}, {0x2000, true}, {0x200A, true},
        {0x200B, false}, {0x2028, true},  {0x2029, true},  {0x202F, true}, {0x205F, true},
        {0x3000, true},  {0xFEFF, false}, {0xFFFD, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_space(c.code_point), c.space)
            << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

TEST(Utf8Blank, MeansUnicodeWhiteSpaceOnly) {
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
        {"\x1c\x1f", true},      // information separators
        {" a ", false},
        {"\u200b", false},        // zero-width space is not white space
        {"\xff", false},          // a malformed byte is content
        {"\xe3\x80", false},      // so is a cut ideographic space
        {"\xe0\x80\xa0", false},  // and an overlong space
        {" \u3000x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blank(c.text), c.blank) << shown(c.text);
    }
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"sk-123", "sk-123"},
        {"  sk-123\t\r\n", "sk-123"},
        {"  Bonjour \n", "Bonjour"},
        {"\u3000sk-123\u3000", "sk-123"},                // ideographic space
        {"\u00a0sk 123\u2003", "sk 123"},                // inner space stays
        {"\u3000\u00a0翻译 润色\u2029\t", "翻译 润色"},  // ideographic, no-break, paragraph
        {"\x1c a \x1f", "a"},
        {"   ", ""},
        {"\u3000\u00a0 \t", ""},
        {" \n\t\u3000 ", ""},
        {" 密钥 ", "密钥"},
        {" é ", "é"},
        {" 😀\u3000", "😀"},
        // Malformed bytes are kept and are never taken for white space.
        {"\xff sk \xfe", "\xff sk \xfe"},
        {"\xff ", "\xff"},
        {" \x80", "\x80"},                  // a lone continuation byte at the end
        {" \xe0\x80\xa0", "\xe0\x80\xa0"},  // an overlong space is not a space
        {"\xe0\x80\xa0 ", "\xe0\x80\xa0"},
        {"\x80\u3000", "\x80"},      // white space right after a stray byte
        {"a\xe3\x80", "a\xe3\x80"},  // a cut ideographic space
        {"\u3000\x80\x80\x80 ", "\x80\x80\x80"},
        {"\xe3\x80\x80\x80", "\x80"},  // white space, then a stray byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.expected) << shown(c.text);
        EXPECT_EQ(trim(trim(c.text)), trim(c.text)) << shown(c.text);
    }
}

TEST(Utf8Trim, LongTextKeepsItsInsideWhole) {
    const std::string inside = "a" + std::string(1 << 20, ' ') + "\u3000b";
    const std::string text = "\u3000\u3000" + inside + "\t\u2029";
    EXPECT_EQ(trim(text), inside);
}

}  // namespace
}  // namespace dorvella::utf8
