// Name helpers and settings lookups used by the AI services.

#include <gtest/gtest.h>

#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"

namespace dorvella::ai {
namespace {

// Pins the edge cases of the small helpers: how names are capitalised, how a dotted path walks
// nested maps, and when a settings value counts as set.
TEST(Capitalize, LowersTheRest) {
    EXPECT_EQ(capitalize("deepseek"), "Deepseek");
    EXPECT_EQ(capitalize("OpenAI"), "Openai");
    EXPECT_EQ(capitalize(""), "");
}

TEST(FindPath, FollowsNestedMapsOnly) {
    const ValueMap settings{
        {"llm", ValueMap{{"config", ValueMap{{"model", "m"}}}, {"current_model", "x"}}},
        {"flat", "text"}};
    EXPECT_EQ(*find_path(settings, "llm.config.model"), Value("m"));
    EXPECT_EQ(*find_path(settings, "llm.current_model"), Value("x"));
    // A step into something that is not a map ends the search with a null pointer, the same result
    // as for a missing key.
    EXPECT_EQ(find_path(settings, "flat.model"), nullptr);
    EXPECT_EQ(find_path(settings, "llm.current_model.deeper"), nullptr);
    EXPECT_EQ(find_path(settings, "llm.missing"), nullptr);
    EXPECT_TRUE(find_path(settings, "llm")->is_map());
}

// Empty text, false and 0 all count as unset, while 4 becomes the name "4".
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

// Here only a null pointer or a null value is unset. Empty text is kept, so callers can tell a
// setting left blank from one that is absent.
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
