// Name helpers and settings lookups used by the AI services.

#include <gtest/gtest.h>

#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"

namespace dorvella::ai {
namespace {

// Only the first letter is raised and everything after it is lowered, so mixed-case names lose
// their inner capitals.
TEST(Capitalize, LowersTheRest) {
    EXPECT_EQ(capitalize("deepseek"), "Deepseek");
    EXPECT_EQ(capitalize("OpenAI"), "Openai");
    EXPECT_EQ(capitalize(""), "");
}

// A null result covers both a missing key and a step into something that is not a map: "flat"
// holds text, so "flat.model" has nothing to enter. A path may also stop at a whole map.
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

}  // namespace
}  // namespace dorvella::ai
