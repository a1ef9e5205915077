// ASCII case: only the 26 capital letters change.

#include "utils/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvella {
namespace {

TEST(Ascii, LowerChangesOnlyTheCapitalLetters) {
    // The neighbours of 'A' and 'Z' ('@', '['), the lower-case range's own neighbours, digits,
    // and UTF-8 text whose bytes a Latin-1 locale would read as capital letters (É is C3 89,
    // Ä is C3 84).
    EXPECT_EQ(ascii_lower("@AZ[`az{ 09 Win+ALT+K"), "@az[`az{ 09 win+alt+k");
    EXPECT_EQ(ascii_lower("ÉCOLE Ä 世界 😀"), "École Ä 世界 😀");
    EXPECT_EQ(ascii_lower(""), "");
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    const std::string lowered = ascii_lower(all);
    for (int c = 0; c < 256; ++c) {
        const char expected =
            c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
        EXPECT_EQ(lowered[static_cast<std::size_t>(c)], expected) << c;
    }
}

TEST(Ascii, EqualIgnoringCase) {
    EXPECT_TRUE(ascii_equal_ignoring_case("XTerm", "xterm"));
    EXPECT_TRUE(ascii_equal_ignoring_case("", ""));
    EXPECT_FALSE(ascii_equal_ignoring_case("xterm", "xterms"));
    EXPECT_FALSE(ascii_equal_ignoring_case("@", "`"));  // 0x40 and 0x60 differ by 32 too
    EXPECT_FALSE(ascii_equal_ignoring_case("École", "éCOLE"));
}

}  // namespace
}  // namespace dorvella
