// The models of the built-in providers and the gateway as their servers list them: which listed
// ids are chat models, and through the AI facade against the local chat server the table that
// follows a list, the configured table kept when there is none, and a silent server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "scoped_env/scoped_env.h"
#include "services/ai/ai_service_manager.h"
#include "services/ai/llm/model_list.h"
#include "temp_dir/temp_dir.h"
#include "test_settings/test_settings.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestSettings;

// The ids cover the traps of telling models apart by name: gpt-4o-mini is a chat model while
// gpt-4o-mini-tts, which starts with the same text, is not, and "GPT-4o-Mini-TTS" must be refused
// in spite of its capitals. An empty id counts as no chat model.
TEST(ChatModelIds, ModelsOfOtherEndpointsAreLeftOut) {
    const struct {
        const char* id;
        bool chat;
    } cases[] = {
        {"gpt-4o", true},
        {"gpt-4o-mini", true},
        {"o3-mini", true},
        {"gpt-4.1-nano-2025-04-14", true},
        {"gpt-4o-search-preview", true},
        {"deepseek-reasoner", true},
        {"qwen-max", true},
        {"qwen-vl-plus", true},
        {"text-embedding-3-small", false},
        {"text-embedding-v3", false},
        {"nomic-embed-text", false},
        {"whisper-1", false},
        {"tts-1-hd", false},
        {"gpt-4o-mini-tts", false},
        {"gpt-4o-transcribe", false},
        {"gpt-4o-audio-preview", false},
        {"gpt-4o-realtime-preview-2024-12-17", false},
        {"dall-e-3", false},
        {"gpt-image-1", false},
        {"sora-2", false},
        {"omni-moderation-latest", false},
        {"text-moderation-stable", false},
        {"gpt-3.5-turbo-instruct", false},
        {"babbage-002", false},
        {"davinci-002", false},
        {"GPT-4o-Mini-TTS", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(llm::is_chat_model_id(c.id), c.chat) << c.id;
    }
    // The filter keeps the order the server gave: of the four ids the first and third drop out,
    // and gpt-4o still stands before o1.
    EXPECT_EQ(llm::chat_models_only({"whisper-1", "gpt-4o", "dall-e-2", "o1"}),
              (std::vector<std::string>{"gpt-4o", "o1"}));
}

// A facade whose gateway, and OpenAI's own address, are local chat servers.
class ListedModels : public ::testing::Test {
protected:
    // `more` goes after the keys of [ai_services], so it has to open a table of its own, as
    // "[providers.openai]" does, or its keys would land in that section. Starting asks no server
    // for its list; that takes a call of discover_models().
    void start(const std::string& more = "") {
        settings = std::make_unique<TestSettings>(
            "[ai_services]\nai_gateway_url = \"" + gateway.base_url() +
            "/v1\"\nai_gateway_api_key = \"gw-key\"\n" + more);
        ai = std::make_unique<AIServiceManager>(settings->config(), nullptr, options());
        ai->initialize();
    }
    AIServiceOptions options() const {
        AIServiceOptions options;
        // The file lies in the fixture's directory, so a second manager built from these options
        // within one test finds what the first one stored.
        options.model_cache_file = cache.path() / "models.json";
        options.discovery_timeout = 1500ms;
        // Sends the OpenAI provider to the local server. Without a key in the settings it still
        // takes no part in a discovery.
        options.provider_addresses = {{"openai", openai.base_url() + "/v1"}};
        return options;
    }
    // Ids come in the order in which models() yields them. The tests compare whole vectors, so a
    // change of that order fails them too.
    std::vector<std::string> registered() const {
        std::vector<std::string> ids;
        for (const auto& [id, instance] : ai->models()) {
            ids.push_back(id);
        }
        return ids;
    }

    ScopedEnv no_model_env{"OPENAI_MODEL", std::nullopt};
    ChatTestServer gateway;
    ChatTestServer openai;
    TempDir cache;
    std::unique_ptr<TestSettings> settings;
    // Declared last and so destroyed first, before the settings it was built on, the cache
    // directory and the two servers.
    std::unique_ptr<AIServiceManager> ai;
};

TEST_F(ListedModels, TheGatewaysListIsTheTableAndItsNewModelsAnswer) {
    gateway.set_models({"deepseek-chat", "gw-large", "text-embedding-3-small"});
    gateway.set_default_reply(ChatReply::text("Bonjour"));
    start();
    const ModelDiscoveries found = ai->discover_models();
    // Only the gateway has a key in these settings, so there is one result although OpenAI's
    // address is set as well.
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].name, "Gateway");
    EXPECT_TRUE(found[0].ok) << found[0].error;
    EXPECT_EQ(found[0].models, (std::vector<std::string>{"deepseek-chat", "gw-large"}));
    ASSERT_EQ(gateway.model_list_requests().size(), 1U);
    EXPECT_EQ(gateway.model_list_requests()[0].path, "/v1/models");
    EXPECT_EQ(gateway.model_list_requests()[0].header("Authorization"), "Bearer gw-key");

    // Discovery comes first and apply_credentials() second; the registered table is read after
    // both.
    ASSERT_TRUE(ai->apply_credentials());
    EXPECT_EQ(registered(), (std::vector<std::string>{"deepseek-chat", "gw-large"}));
    const ValueMap table = ai->available_models();
    EXPECT_EQ(to_display_string(*table.find("deepseek-chat")->as_map()->find("name")),
              "DeepSeek Chat");  // a known model keeps its display data
    EXPECT_EQ(to_display_string(*table.find("gw-large")->as_map()->find("provider")), "Gateway");

    ASSERT_TRUE(ai->switch_model("gw-large"));
    const TextOutcome outcome = ai->process_text_outcome("Hello", "translation");
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.answer, "Bonjour");
    // Counts chat requests alone; the request for the model list is kept apart in
    // model_list_requests().
    ASSERT_EQ(gateway.request_count(), 1U);
    EXPECT_EQ(gateway.requests()[0].json()["model"], "gw-large");

    // The list is kept: the next start offers it before any server answers.
    gateway.set_models_reply(ChatReply::hang());
    // No discovery is run on this second manager and the gateway now hangs, so the two ids can
    // only come from the model file that both managers share.
    ai = std::make_unique<AIServiceManager>(settings->config(), nullptr, options());
    ai->initialize();
    EXPECT_EQ(registered(), (std::vector<std::string>{"deepseek-chat", "gw-large"}));
}

TEST_F(ListedModels, AGatewayWithoutAListKeepsTheBuiltInTable) {
    start();  // the server answers 404 on /models
    // Taken before the discovery, to compare with the table after the failed one.
    const std::vector<std::string> before = registered();
    EXPECT_EQ(before.size(), 4U);
    const ModelDiscoveries found = ai->discover_models();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_FALSE(found[0].ok);
    EXPECT_TRUE(found[0].built_in);
    EXPECT_EQ(gateway.model_list_requests().size(), 1U);
    // A missing list must not lead to a trial chat request either.
    EXPECT_EQ(gateway.request_count(), 0U);
    ASSERT_TRUE(ai->apply_credentials());
    EXPECT_EQ(registered(), before);
}

TEST_F(ListedModels, AHangingGatewayIsLeftAfterTheTimeOutWithTheLastList) {
    gateway.set_models({"gw-one"});
    start();
    // Fills the last known list with gw-one. That id differs from the table a gateway without a
    // list keeps, which has four entries, so the final check tells the two fallbacks apart.
    ai->discover_models();
    gateway.set_models_reply(ChatReply::hang());
    const auto began = std::chrono::steady_clock::now();
    const ModelDiscoveries found = ai->discover_models();
    // The time-out is 1500 ms; the wide limit leaves room for a slow machine and still catches a
    // wait that does not end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_FALSE(found[0].ok);
    ASSERT_TRUE(ai->apply_credentials());
    EXPECT_EQ(registered(), std::vector<std::string>{"gw-one"});
}

TEST_F(ListedModels, OpenAIsOwnListGivesItsChatModelsAndTheGatewayTheRest) {
    openai.set_models({"gpt-4o", "whisper-1", "text-embedding-3-large", "dall-e-3", "o3-mini",
                       "omni-moderation-latest", "tts-1"});
    gateway.set_models({"deepseek-chat", "gpt-4o-mini"});
    start("[providers.openai]\napi_key = \"sk-openai\"\n");
    const ModelDiscoveries found = ai->discover_models();
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].name, "OpenAI");
    EXPECT_EQ(found[0].models, (std::vector<std::string>{"gpt-4o", "o3-mini"}));
    // at() throws when no request arrived, which fails the test instead of reading past the end.
    EXPECT_EQ(openai.model_list_requests().at(0).header("Authorization"), "Bearer sk-openai");
    ASSERT_TRUE(ai->apply_credentials());
    // OpenAI's models come from its own list; the gateway still offers gpt-4o-mini, which
    // OpenAI's list lacks, as one of its own.
    EXPECT_EQ(registered(),
              (std::vector<std::string>{"deepseek-chat", "gpt-4o", "o3-mini", "gpt-4o-mini"}));
    EXPECT_EQ(
        to_display_string(*ai->available_models().find("gpt-4o-mini")->as_map()->find("provider")),
        "Gateway");
    ASSERT_TRUE(ai->switch_model("o3-mini"));
    // The outcome is ignored, since only the route matters: o3-mini must reach OpenAI's server and
    // leave the gateway without a chat request.
    ai->process_text_outcome("Hello", "translation");
    ASSERT_EQ(openai.request_count(), 1U);
    EXPECT_EQ(openai.requests()[0].json()["model"], "o3-mini");
    EXPECT_EQ(gateway.request_count(), 0U);
}

}  // namespace
}  // namespace dorvella
