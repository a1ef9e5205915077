// Text excerpts and settings lookups used by the AI services.

#include <gtest/gtest.h>

#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"

namespace dorvella::ai {
namespace {

// Two code points of "翻译润色纠错" are the six bytes of "翻译". A count past the end, such as 50 for
// "Hi", gives the whole text. \xe7\xbf is the start of a three-byte sequence that is never
// completed, so its bytes count singly and a count of 1 gives \xe7 alone.
TEST(FirstCodePoints, CountsCodePointsNotBytes) {
    const struct {
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"Hi", 50, "Hi"},
        {"abcdef", 3, "abc"},
        {"翻译润色纠错", 2, "翻译"},
        {"a😀b", 2, "a😀"},
        {"\xff\xfe"
         "abc",
         3,
         "\xff\xfe"
         "a"},                    // stray bytes count one each
        {"\xe7\xbf", 1, "\xe7"},  // a cut sequence is not swallowed whole
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_code_points(c.text, c.count), c.expected) << c.text;
    }
}

// White space inside the text stays, as the space between 翻译 and 润色 shows. Text made of nothing
// but white space becomes the empty string.
TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  Bonjour \n", "Bonjour"},
        {"\u3000\u00a0翻译 润色\u2029\t", "翻译 润色"},  // ideographic, no-break, paragraph
        {" \n\t\u3000 ", ""},
        {"", ""},
        {"a", "a"},
        {"\xff ", "\xff"},  // a stray byte is kept, never taken for white space
        {" \x80", "\x80"},  // likewise a lone continuation byte at the end
        {" é ", "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_whitespace(c.text), c.expected) << c.text;
    }
}

TEST(Capitalize, LowersTheRest) {
    EXPECT_EQ(capitalize("deepseek"), "Deepseek");
    EXPECT_EQ(capitalize("OpenAI"), "Openai");
    EXPECT_EQ(capitalize(""), "");
}

// Each dot goes one map deeper. "llm.current_model.deeper" reaches the string "x", which has
// nothing below it, so the answer is a null pointer, the same as for a missing name.
TEST(FindPath, FollowsNestedMapsOnly) {
    const ValueMap settings{
        {"llm", ValueMap{{"config", ValueMap{{"model", "m"}}}, {"current_model", "x"}}},
        {"flat", "text"}};
    EXPECT_EQ(*find_path(settings, "llm.config.model"), Value("m"));
    EXPECT_EQ(*find_path(settings, "llm.current_model"), Value("x"));
    EXPECT_EQ(find_path(settings, "flat.model"), nullptr);
    EXPECT_EQ(find_path(settings, "llm.current_model.deeper"), nullptr);
    EXPECT_EQ(find_path(settings, "llm.missing"), nullptr);
    EXPECT_TRUE(find_path(settings, "llm")->is_map());
}

// An empty string, false and 0 count as unset here, like a null pointer. The number 4 comes back
// as the text "4".
TEST(NameValue, FalseValuesAreNoName) {
    EXPECT_EQ(name_value(nullptr), std::nullopt);
    const Value empty("");
    EXPECT_EQ(name_value(&empty), std::nullopt);
    const Value off(false);
    EXPECT_EQ(name_value(&off), std::nullopt);
    const Value zero(0);
    EXPECT_EQ(name_value(&zero), std::nullopt);
    const Value text("gpt-4o-mini");
    EXPECT_EQ(name_value(&text), "gpt-4o-mini");
    const Value number(4);
    EXPECT_EQ(name_value(&number), "4");
}

// The contrast with name_value is the empty string: it gives nullopt there and "" here, so a
// caller can tell a blanked setting from a missing one.
TEST(TextValue, AnySetValueCountsEvenEmpty) {
    EXPECT_EQ(text_value(nullptr), std::nullopt);
    const Value null_value;
    EXPECT_EQ(text_value(&null_value), std::nullopt);
    const Value empty("");
    EXPECT_EQ(text_value(&empty), "");
    const Value prompt("Be terse.");
    EXPECT_EQ(text_value(&prompt), "Be terse.");
    const Value flag(true);
    EXPECT_EQ(text_value(&flag), "true");
}

}  // namespace
}  // namespace dorvella::ai
