// The providers the user adds: the rules for their addresses and keys, the model list they give
// and its cache, and requests to them through the AI facade against the local chat server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chat_test_server.h"
#include "scoped_env/scoped_env.h"
#include "services/ai/ai_service_manager.h"
#include "services/ai/llm/chat_model.h"
#include "services/ai/llm/http_transport.h"
#include "services/ai/llm/model_list.h"
#include "services/ai/llm/provider_address.h"
#include "services/ai/model_catalog.h"
#include "services/ai/provider_settings.h"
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

TEST(ProviderAddress, PlainHttpOnlyToThisComputer) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.org/v1", true},
        {"https://10.0.0.5:8443/v1", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.1.2.3:8080/v1", true},
        {"http://localhost:11434/v1", true},
        {"http://LOCALHOST:11434/v1", true},
        {"http://[::1]:1234/v1", true},
        {"http://192.168.1.20:8000/v1", false},
        {"http://10.0.0.5/v1", false},
        {"http://example.org/v1", false},
        {"http://127.0.0.1.example.org/v1", false},
        {"http://localhost.example.org/v1", false},
        {"http://1270.0.0.1/v1", false},
        {"ftp://127.0.0.1/v1", false},
        {"https://user:secret@api.example.org/v1", false},
        {"127.0.0.1:8080/v1", false},
        {"", false},
        {"https://api.example.org:99999/v1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!llm::provider_address_problem(c.url).has_value(), c.allowed) << c.url;
    }
    EXPECT_NE(llm::provider_address_problem("http://192.168.1.20:8000/v1")->find("https://"),
              std::string::npos);
}

// Which proxy the transfer is told to use. Nothing: libcurl follows the environment
// (https_proxy, no_proxy); "": a direct connection.
TEST(ProxyChoice, LoopbackAndPlainHttpGoDirectAndTheSettingDecidesTheRest) {
    const struct {
        const char* url;
        const char* setting;
        std::optional<std::string> proxy;
    } cases[] = {
        {"https://api.example.org/v1/chat/completions", "system", std::nullopt},
        {"https://api.example.org/v1/chat/completions", "", std::nullopt},
        {"https://api.example.org/v1/chat/completions", "none", ""},
        {"https://api.example.org/v1/chat/completions", "http://proxy:3128", "http://proxy:3128"},
        {"https://api.example.org/v1/chat/completions", "socks5h://p:1080", "socks5h://p:1080"},
        // This computer never goes through a proxy.
        {"https://127.0.0.1:8443/v1/models", "http://proxy:3128", ""},
        {"http://localhost:11434/v1/models", "system", ""},
        // A key in plain http must not be shown to a proxy.
        {"http://gateway.internal/v1/chat/completions", "http://proxy:3128", ""},
        {"http://gateway.internal/v1/chat/completions", "system", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(llm::proxy_for(c.url, c.setting), c.proxy) << c.url << " " << c.setting;
    }
    for (const char* good : {"system", "none", "http://h:3128", "socks5h://h:1080", "https://h"}) {
        EXPECT_FALSE(proxy_setting_problem(good)) << good;
    }
    for (const char* bad : {"proxy:3128", "ftp://h", "http://", "system2"}) {
        EXPECT_TRUE(proxy_setting_problem(bad)) << bad;
    }
}

// A system proxy in the environment is not used for the model server on this computer.
TEST(ProxyChoice, TheEnvironmentsProxyIsNotUsedForThisComputer) {
    ChatTestServer proxy;  // would answer anything sent to it
    proxy.set_default_reply(ChatReply::text("from the proxy"));
    ChatTestServer server;
    server.enqueue(ChatReply::text("from the server"));
    const ScopedEnv http_proxy("http_proxy", proxy.base_url());
    const ScopedEnv all_proxy("ALL_PROXY", proxy.base_url());
    const ScopedEnv no_proxy("no_proxy", std::nullopt);
    const llm::OpenAICompatibleChatModel model("m", "", server.base_url());
    EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "from the server");
    EXPECT_EQ(proxy.request_count(), 0U);
}

TEST(ModelListParser, ReadsTheIdsOfTheOpenAIShape) {
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> ids;
        bool fails;
    } cases[] = {
        {"openai shape",
         R"({"object": "list", "data": [{"id": "llama3:8b", "object": "model"},
             {"id": "qwen2.5", "owned_by": "me", "meta": {"n_ctx": 8192}}]})",
         {"llama3:8b", "qwen2.5"},
         false},
        {"extra fields and odd entries",
         R"({"data": [{"id": "a"}, {"name": "no id"}, 42, {"id": 7}, {"id": ""}, {"id": "a"},
             {"id": "b"}], "models": ["ignored"]})",
         {"a", "b"},
         false},
        {"empty list", R"({"object": "list", "data": []})", {}, false},
        {"not JSON", "<html>Not Found</html>", {}, true},
        {"no data", R"({"models": [{"id": "x"}]})", {}, true},
        {"data not a list", R"({"data": {"id": "x"}})", {}, true},
        {"a list, not an object", R"([{"id": "x"}])", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(llm::parse_model_list(c.body, "http://h/v1/models"), c.ids);
            EXPECT_FALSE(c.fails);
        } catch (const llm::ChatClientError& e) {
            EXPECT_TRUE(c.fails) << e.what();
            EXPECT_EQ(e.kind(), llm::ChatErrorKind::InvalidResponse);
        }
    }
}

TEST(ModelListParser, AHugeListIsCapped) {
    std::string body = R"({"data": [)";
    for (int i = 0; i < 20000; ++i) {
        body += (i ? "," : "") + std::string(R"({"id": "model-)") + std::to_string(i) + "\"}";
    }
    body += "]}";
    const std::vector<std::string> ids = llm::parse_model_list(body, "u");
    ASSERT_EQ(ids.size(), llm::kMaxListedModels);
    EXPECT_EQ(ids.front(), "model-0");
    EXPECT_EQ(ids.back(), "model-" + std::to_string(llm::kMaxListedModels - 1));
}

TEST(ModelCatalogCache, ListsSurviveARestartAndBelongToTheirAddress) {
    TempDir dir;
    const auto file = dir.path() / "state" / "models.json";
    {
        ModelCatalog catalog(file);
        EXPECT_FALSE(catalog.models("ollama", "http://127.0.0.1:11434/v1"));
        EXPECT_TRUE(catalog.store("ollama", "http://127.0.0.1:11434/v1", {"llama3:8b", "qwen2.5"}));
        EXPECT_FALSE(
            catalog.store("ollama", "http://127.0.0.1:11434/v1", {"llama3:8b", "qwen2.5"}));
        EXPECT_TRUE(catalog.store("lm-studio", "http://127.0.0.1:1234/v1", {}));
    }
    ModelCatalog again(file);
    EXPECT_EQ(again.models("ollama", "http://127.0.0.1:11434/v1"),
              (std::vector<std::string>{"llama3:8b", "qwen2.5"}));
    EXPECT_EQ(again.models("lm-studio", "http://127.0.0.1:1234/v1"), std::vector<std::string>{});
    // Another address is another server: its models are not known yet.
    EXPECT_FALSE(again.models("ollama", "http://127.0.0.1:8080/v1"));
    again.keep_only({"lm-studio"});
    EXPECT_FALSE(ModelCatalog(file).models("ollama", "http://127.0.0.1:11434/v1"));

    // A damaged file is ignored, and replaced by the next list.
    testing::write_file(file, "{not json");
    ModelCatalog damaged(file);
    EXPECT_FALSE(damaged.models("lm-studio", "http://127.0.0.1:1234/v1"));
    damaged.store("x", "http://127.0.0.1:1/v1", {"m"});
    EXPECT_EQ(ModelCatalog(file).models("x", "http://127.0.0.1:1/v1"),
              std::vector<std::string>{"m"});
}

TEST(CustomProviderIds, FollowTheNameAndNeverRepeat) {
    EXPECT_EQ(new_custom_provider_id("LM Studio", {}), "lm-studio");
    EXPECT_EQ(new_custom_provider_id("llama.cpp server", {}), "llama-cpp-server");
    EXPECT_EQ(new_custom_provider_id("Ollama", {"ollama", "Ollama-2"}), "ollama-3");
    EXPECT_EQ(new_custom_provider_id("  ", {}), "provider");
    EXPECT_EQ(new_custom_provider_id("OpenAI", {"deepseek", "openai", "qwen"}), "openai-2");
}

// A facade over settings with the user's providers, their lists in a catalog file.
class CustomProviderFacade : public ::testing::Test {
protected:
    void start(const std::string& toml) {
        settings = std::make_unique<TestSettings>(toml);
        AIServiceOptions options;
        options.model_cache_file = cache.path() / "models.json";
        options.discovery_timeout = 1500ms;
        ai = std::make_unique<AIServiceManager>(settings->config(), nullptr, options);
        ai->initialize();
    }
    std::string provider_toml(const std::string& id, const std::string& base_url,
                              const std::string& more = "") const {
        return "[ai_services.custom_providers." + id + "]\nname = \"My " + id +
               "\"\nbase_url = \"" + base_url + "\"\n" + more;
    }

    ScopedEnv no_model_env{"OPENAI_MODEL", std::nullopt};
    ChatTestServer server;
    TempDir cache;
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<AIServiceManager> ai;
};

TEST_F(CustomProviderFacade, ItsModelsAreDiscoveredAndARequestCarriesTheModelAndNoKey) {
    server.set_models({"llama3:8b", "qwen2.5:7b"});
    server.set_default_reply(ChatReply::text("Bonjour"));
    start(provider_toml("local", server.base_url() + "/v1"));
    // Without a list there is nothing to choose yet, but the provider counts as credentials.
    EXPECT_TRUE(ai->credential_manager().has_any_credentials());
    EXPECT_FALSE(ai->available_models().contains("local/llama3:8b"));

    const ModelDiscoveries found = ai->discover_models();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_TRUE(found[0].ok) << found[0].error;
    EXPECT_EQ(found[0].models, (std::vector<std::string>{"llama3:8b", "qwen2.5:7b"}));
    const auto models_request = server.requests().at(0);
    EXPECT_EQ(models_request.method, "GET");
    EXPECT_EQ(models_request.path, "/v1/models");
    EXPECT_FALSE(models_request.header("Authorization"));

    ASSERT_TRUE(ai->apply_credentials());
    const ValueMap models = ai->get_initialized_models();
    ASSERT_TRUE(models.contains("local/llama3:8b"));
    ASSERT_TRUE(models.contains("local/qwen2.5:7b"));
    ASSERT_TRUE(ai->switch_model("local/qwen2.5:7b"));

    const TextOutcome outcome = ai->process_text_outcome("Hello", "translation");
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.answer, "Bonjour");
    const auto chat_request = server.requests().back();
    EXPECT_EQ(chat_request.path, "/v1/chat/completions");
    EXPECT_EQ(chat_request.json()["model"], "qwen2.5:7b");
    EXPECT_FALSE(chat_request.header("Authorization"));
}

TEST_F(CustomProviderFacade, AKeyGoesWithItsOwnProviderOnly) {
    ChatTestServer other;
    server.set_models({"m1"});
    other.set_models({"m2"});
    start(provider_toml("keyed", server.base_url() + "/v1", "api_key = \"  sk-local-1234  \"\n") +
          provider_toml("open", other.base_url() + "/v1"));
    ai->discover_models();
    ASSERT_TRUE(ai->apply_credentials());
    ASSERT_TRUE(ai->switch_model("keyed/m1"));
    ai->process_text_outcome("a", "translation");
    ASSERT_TRUE(ai->switch_model("open/m2"));
    ai->process_text_outcome("b", "translation");
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-local-1234");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-local-1234");
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));
    EXPECT_FALSE(other.requests().back().header("Authorization"));
}

TEST_F(CustomProviderFacade, RefusedDisabledOrSilentProvidersGiveNoModels) {
    // A server off this computer over plain http, a disabled one, and one that hangs.
    server.set_models_reply(ChatReply::hang());
    ChatTestServer disabled;
    disabled.set_models({"d"});
    start(provider_toml("remote", "http://192.168.77.1:8000/v1") +
          provider_toml("off", disabled.base_url() + "/v1", "enabled = false\n") +
          provider_toml("slow", server.base_url() + "/v1"));
    const auto began = std::chrono::steady_clock::now();
    const ModelDiscoveries found = ai->discover_models();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    ASSERT_EQ(found.size(), 1U);  // only "slow" is asked
    EXPECT_EQ(found[0].provider_id, "slow");
    EXPECT_FALSE(found[0].ok);
    EXPECT_EQ(disabled.request_count(), 0U);
    EXPECT_EQ(ai->credential_manager().get_best_credentials("remote").source, "none");
    EXPECT_EQ(ai->credential_manager().get_best_credentials("off").source, "none");
}

TEST_F(CustomProviderFacade, AFailedDiscoveryKeepsTheLastKnownListAndARestartOffersIt) {
    server.set_models({"first"});
    start(provider_toml("local", server.base_url() + "/v1"));
    ai->discover_models();
    server.set_models_reply(ChatReply::raw(500, "{}"));
    const ModelDiscoveries failed = ai->discover_models();
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_FALSE(failed[0].ok);
    ai->apply_credentials();
    EXPECT_TRUE(ai->get_initialized_models().contains("local/first"));

    // The next start without any answer from the server still offers the model.
    server.set_models_reply(ChatReply::hang());
    ai.reset();
    AIServiceOptions options;
    options.model_cache_file = cache.path() / "models.json";
    ai = std::make_unique<AIServiceManager>(settings->config(), nullptr, options);
    ai->initialize();
    EXPECT_TRUE(ai->get_initialized_models().contains("local/first"));
}

TEST_F(CustomProviderFacade, ARemovedProvidersListLeavesTheCache) {
    server.set_models({"kept"});
    start("");
    ai->keep_discovered_models("gone", "http://127.0.0.1:1/v1", {"old"});
    EXPECT_TRUE(ai->model_catalog().models("gone", "http://127.0.0.1:1/v1"));
    ai->discover_models();
    EXPECT_FALSE(ai->model_catalog().models("gone", "http://127.0.0.1:1/v1"));
    EXPECT_FALSE(
        ModelCatalog(cache.path() / "models.json").models("gone", "http://127.0.0.1:1/v1"));
}

TEST_F(CustomProviderFacade, TheUsersProviderNeverFallsBackToTheGateway) {
    ChatTestServer gateway;
    start(testing::gateway_toml(gateway.base_url() + "/v1") +
          provider_toml("local", "http://10.1.2.3:8000/v1"));
    EXPECT_EQ(ai->credential_manager().get_best_credentials("local").source, "none");
    EXPECT_EQ(ai->credential_manager().get_best_credentials("openai").source, "gateway");
}

}  // namespace
}  // namespace dorvella
