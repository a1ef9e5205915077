/*
 * Checks the value types that describe AI models, the agents that use them and the outcome of a
 * connection test. Enum texts are converted in both directions, defaults are read back, and tables
 * of small inputs drive the predicates. The predicates build on each other: a configuration is
 * usable when its model is available and its credentials hold a non-blank key. Each test builds
 * its own objects, so test order does not matter.
 */
#include "core/models/ai_models.h"

#include <gtest/gtest.h>

namespace dorvella {
namespace {

// Both conversions are compared with the same literal, so a misspelling shared by the two
// functions still fails instead of cancelling out.
TEST(ModelEnumsTest, TextsRoundTrip) {
    const std::pair<ModelProvider, std::string_view> providers[] = {
        {ModelProvider::OPENAI, "openai"},
        {ModelProvider::DEEPSEEK, "deepseek"},
        {ModelProvider::QWEN, "qwen"},
        {ModelProvider::GATEWAY, "gateway"},
    };
    for (const auto& [provider, text] : providers) {
        EXPECT_EQ(to_text(provider), text);
        EXPECT_EQ(model_provider_from_text(text), provider);
    }
    const std::pair<ModelStatus, std::string_view> statuses[] = {
        {ModelStatus::AVAILABLE, "available"},
        {ModelStatus::UNAVAILABLE, "unavailable"},
        {ModelStatus::ERROR, "error"},
        {ModelStatus::TESTING, "testing"},
    };
    for (const auto& [status, text] : statuses) {
        EXPECT_EQ(to_text(status), text);
        EXPECT_EQ(model_status_from_text(text), status);
    }
    // Parsing is exact: "OpenAI" is not folded to "openai", and an empty status gives no value
    // rather than a default.
    EXPECT_EQ(model_provider_from_text("OpenAI"), std::nullopt);
    EXPECT_EQ(model_provider_from_text("unknown"), std::nullopt);
    EXPECT_EQ(model_status_from_text(""), std::nullopt);
}

TEST(ModelInfoTest, Defaults) {
    const ModelInfo info{.id = "gpt-4o", .name = "GPT-4o", .provider = ModelProvider::OPENAI};
    EXPECT_TRUE(info.supports_streaming);
    // A model whose status is never set counts as available, so it passes the status half of
    // ModelConfiguration::is_usable.
    EXPECT_EQ(info.status, ModelStatus::AVAILABLE);
    EXPECT_FALSE(info.description);
    EXPECT_FALSE(info.max_tokens);
    EXPECT_FALSE(info.cost_per_token);
    EXPECT_TRUE(info.metadata.empty());
}

TEST(ProviderCredentialsTest, ValidOnlyWithANonBlankKey) {
    // Blankness covers Unicode white space too: U+3000 takes three bytes in UTF-8, so a byte-wise
    // ASCII check would take it for a key. Spaces around real content do not spoil the key.
    const struct {
        std::optional<std::string> key;
        bool valid;
    } cases[] = {
        {std::nullopt, false}, {"", false},      {"   ", false},       {"\t\n", false},
        {"\u3000", false},     {"sk-123", true}, {"  sk-123  ", true},
    };
    for (const auto& c : cases) {
        ProviderCredentials credentials{.provider = ModelProvider::DEEPSEEK, .api_key = c.key};
        EXPECT_EQ(credentials.is_valid(), c.valid) << c.key.value_or("<absent>");
    }
}

TEST(ModelConfigurationTest, UsableNeedsAvailableModelAndValidCredentials) {
    const ProviderCredentials valid{.provider = ModelProvider::QWEN, .api_key = "key"};
    const ProviderCredentials blank{.provider = ModelProvider::QWEN, .api_key = "   "};
    // Each failing row differs from the passing first row in one condition, so a failure points at
    // the condition that was ignored.
    const struct {
        const char* label;
        ModelStatus status;
        std::optional<ProviderCredentials> credentials;
        bool usable;
    } cases[] = {
        {"available, valid key", ModelStatus::AVAILABLE, valid, true},
        {"available, blank key", ModelStatus::AVAILABLE, blank, false},
        {"available, no credentials", ModelStatus::AVAILABLE, std::nullopt, false},
        {"unavailable, valid key", ModelStatus::UNAVAILABLE, valid, false},
        {"error, valid key", ModelStatus::ERROR, valid, false},
        {"testing, valid key", ModelStatus::TESTING, valid, false},
    };
    for (const auto& c : cases) {
        ModelConfiguration configuration;
        configuration.model_info = {.id = "qwen-plus", .name = "Qwen", .status = c.status};
        configuration.credentials = c.credentials;
        EXPECT_EQ(configuration.is_usable(), c.usable) << c.label;
    }
}

TEST(AgentConfigurationTest, SupportsModel) {
    AgentConfiguration agent{.name = "translation", .display_name = "翻译", .prompt = "p"};
    EXPECT_TRUE(agent.enabled);
    EXPECT_TRUE(agent.supports_model("anything"));  // no requirements

    // The list is now present but has no entries, a different state from the absent one above;
    // supports_model has to treat both as no restriction.
    agent.model_requirements = std::vector<std::string>{};
    EXPECT_TRUE(agent.supports_model("anything"));  // an empty list accepts every model

    agent.model_requirements = std::vector<std::string>{"deepseek-chat", "gpt-4o"};
    EXPECT_TRUE(agent.supports_model("gpt-4o"));
    EXPECT_FALSE(agent.supports_model("qwen-plus"));
    EXPECT_FALSE(agent.supports_model("gpt-4"));  // whole ids only
}

TEST(ConnectionTestResultTest, TextForm) {
    // The text joins outcome, provider and, after a slash, the model id. An absent id and an empty
    // one both drop the slash, so QWEN with "" gives "Failed - qwen" and not "Failed - qwen/".
    const struct {
        ConnectionTestResult result;
        const char* text;
    } cases[] = {
        {{.provider = ModelProvider::DEEPSEEK, .model_id = "deepseek-chat", .success = false},
         "Failed - deepseek/deepseek-chat"},
        {{.provider = ModelProvider::GATEWAY, .success = true}, "Success - gateway"},
        {{.provider = ModelProvider::OPENAI, .model_id = "gpt-4o", .success = true},
         "Success - openai/gpt-4o"},
        {{.provider = ModelProvider::QWEN, .model_id = "", .success = false}, "Failed - qwen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.to_string(), c.text);
    }
}

}  // namespace
}  // namespace dorvella
