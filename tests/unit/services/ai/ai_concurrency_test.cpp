// process_text from two threads while the main thread switches models, rebuilds the agents and
// applies settings; meant to be run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chat_test_server.h"
#include "services/ai/ai_service_manager.h"
#include "test_settings/test_settings.h"

namespace dorvella {
namespace {

using testing::ChatReply;
using testing::ChatTestServer;
using testing::gateway_toml;
using testing::TestSettings;

TEST(AIServiceConcurrency, ProcessingWhileTheMainThreadReconfigures) {
    ChatTestServer server;
    // Every answer names the model it came from, so a torn model reference would show.
    server.set_handler([](const testing::RecordedRequest& request) {
        return ChatReply::text("answer from " + request.json()["model"].get<std::string>());
    });
    TestSettings settings(gateway_toml(server.base_url()));
    AIServiceManager ai(settings.config());
    ASSERT_TRUE(ai.initialize());

    constexpr int kCallsPerThread = 25;
    std::atomic<int> unexpected{0};
    std::atomic<int> running{2};
    const auto worker = [&](const std::string& agent) {
        for (int i = 0; i < kCallsPerThread; ++i) {
            const std::string input = agent + " text " + std::to_string(i);
            const std::string result = ai.process_text(input, agent);
            if (result != "answer from deepseek-chat" && result != "answer from gpt-4o-mini") {
                ++unexpected;
            }
        }
        --running;
    };
    std::thread first(worker, "translation");
    std::thread second(worker, "polish");

    const char* targets[] = {"gpt-4o-mini", "deepseek-chat"};
    int round = 0;
    while (running.load() > 0) {
        EXPECT_TRUE(ai.switch_model(targets[round % 2]));
        EXPECT_TRUE(ai.agent_manager().reinitialize_agents(
            ai.model_manager().get_current_model_instance()));
        EXPECT_TRUE(ai.update_settings(
            ValueMap{{"agents", ValueMap{{"polish", ValueMap{{"enabled", true}}}}}}));
        if (round % 5 == 0) {
            EXPECT_TRUE(ai.initialize());
            // initialize() chooses the configured model again; keep alternating from there.
        }
        (void)ai.get_available_agents();
        (void)ai.get_initialized_models();
        ++round;
    }
    first.join();
    second.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(ai.text_processing_business().get_processing_history().size(),
              static_cast<std::size_t>(2 * kCallsPerThread));
    EXPECT_GT(round, 0);
}

// The model lists are asked for on a worker thread while the main thread rebuilds the registry
// from them, switches models and lists them, and a third thread processes text with them.
TEST(AIServiceConcurrency, DiscoveryWhileTheRegistryIsRebuiltAndUsed) {
    ChatTestServer server;
    std::atomic<int> listed{0};
    server.set_handler([&](const testing::RecordedRequest& request) {
        if (request.method == "GET") {
            // Every list a little different, so the table really changes.
            const int n = ++listed;
            return ChatReply::model_list({"m1", n % 2 == 0 ? "m2" : "m3"});
        }
        return ChatReply::text("answer from " + request.json()["model"].get<std::string>());
    });
    TestSettings settings("[ai_services.custom_providers.local]\nname = \"Local\"\nbase_url = \"" +
                          server.base_url() + "/v1\"\n");
    AIServiceManager ai(settings.config());
    ai.initialize();
    ai.discover_models();
    ASSERT_TRUE(ai.apply_credentials());
    ASSERT_TRUE(ai.switch_model("local/m1"));

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread discovery([&] {
        for (int i = 0; i < 20; ++i) {
            ai.discover_models();
        }
        done = true;
    });
    std::thread processing([&] {
        while (!done.load()) {
            const TextOutcome outcome = ai.process_text_outcome("hi", "translation");
            if (outcome.ok && outcome.answer != "answer from m1") {
                ++unexpected;
            }
        }
    });
    int rounds = 0;
    while (!done.load()) {
        ai.apply_credentials();
        (void)ai.switch_model("local/m1");
        (void)ai.get_initialized_models();
        (void)ai.available_models();
        ++rounds;
    }
    discovery.join();
    processing.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(rounds, 0);
    EXPECT_GE(listed.load(), 21);
}

}  // namespace
}  // namespace dorvella
