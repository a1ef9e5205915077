/*
 * Checks that provider texts are turned into enum values, with nullopt for a text that matches
 * none, and which values a ModelInfo holds when only its id, name and provider are given.
 */
#include "core/models/ai_models.h"

#include <gtest/gtest.h>

namespace dorvella {
namespace {

TEST(ModelEnumsTest, ProviderTexts) {
    const std::pair<ModelProvider, std::string_view> providers[] = {
        {ModelProvider::OPENAI, "openai"},
        {ModelProvider::DEEPSEEK, "deepseek"},
        {ModelProvider::QWEN, "qwen"},
        {ModelProvider::GATEWAY, "gateway"},
    };
    for (const auto& [provider, text] : providers) {
        EXPECT_EQ(model_provider_from_text(text), provider);
    }
    // Case matters: "openai" is found above, while "OpenAI" counts as unknown and gives nullopt.
    EXPECT_EQ(model_provider_from_text("OpenAI"), std::nullopt);
    EXPECT_EQ(model_provider_from_text("unknown"), std::nullopt);
}

TEST(ModelInfoTest, Defaults) {
    const ModelInfo info{.id = "gpt-4o", .name = "GPT-4o", .provider = ModelProvider::OPENAI};
    EXPECT_TRUE(info.supports_streaming);
    EXPECT_EQ(info.status, ModelStatus::AVAILABLE);
    EXPECT_FALSE(info.description);
    EXPECT_FALSE(info.max_tokens);
    EXPECT_FALSE(info.cost_per_token);
    EXPECT_TRUE(info.metadata.empty());
}

}  // namespace
}  // namespace dorvella
