// The AI facade: initialisation, text processing with its fallback to the input text, model
// switches, settings routing and connection tests, against the local chat server.

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chat_test_server.h"
#include "config/settings_store.h"
#include "log_capture.h"
#include "scoped_env/scoped_env.h"
#include "services/ai/ai_service_manager.h"

#include "config/settings_store.h"
#include "test_settings/test_settings.h"
#include "utils/cancellation.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::gateway_toml;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TestSettings;

// The agent name is part of the message, so this constant fits only requests made for
// "translation"; a request for another agent has to spell out its own text.
const char* const kInvalid =
    "Invalid processing request for agent 'translation' - returning original text";

// A record of the facade in `category`.
bool facade_log(LogCapture& log, std::string_view level, std::string_view message,
                std::string_view category = "AI") {
    // Credential records are written under "SECURITY" instead of the default "AI", so a check for
    // one of them must pass the category or it will not match.
    return log.has(category, "ai_service_manager", level, message);
}
// Connection tests log under a component of their own, so facade_log() would not find these
// records.
bool tester_log(LogCapture& log, std::string_view level, std::string_view message) {
    return log.has("AI", "connection_tester", level, message);
}

// A facade over the given settings; the provider-key tests go to `provider_server`.
class FacadeTest : public ::testing::Test {
protected:
    // `stall_timeout` is kept short only where a test waits for a hanging server on purpose.
    void start(const std::string& toml, std::chrono::milliseconds stall_timeout = 10s) {
        // The settings come first because the manager is built on their config(). initialize() is
        // left to the test, which can then attach handlers, start a log capture or check the state
        // before it.
        settings = std::make_unique<TestSettings>(toml);
        AIServiceOptions options;
        options.chat_client.stall_timeout = stall_timeout;
        // Each address keeps its own path prefix, and the chat path is added behind it: a key test
        // for deepseek arrives at "/chat/completions", one for openai at "/v1/chat/completions".
        options.provider_addresses = {{"deepseek", provider_server.base_url()},
                                      {"openai", provider_server.base_url() + "/v1"},
                                      {"qwen", provider_server.base_url() + "/compatible-mode/v1"}};
        ai = std::make_unique<AIServiceManager>(settings->config(), nullptr, options);
        // Connected before any test can call initialize(), so what that call reports is collected
        // too. With no context object given, Qt runs these lambdas directly in the emitting
        // thread, and the vectors are filled by the time the emission returns.
        QObject::connect(ai.get(), &AIServiceManager::credentials_error,
                         [this](const ValueMap& missing) { credential_errors.push_back(missing); });
        QObject::connect(ai.get(), &AIServiceManager::model_switched,
                         [this](const QString& id) { switched.push_back(id.toStdString()); });
    }
    // `more` is appended to the TOML as it stands, so a caller starts it with a table header of
    // its own. On return the manager is expected to be initialized and its current model to have
    // an instance.
    void start_with_gateway(const std::string& more = "",
                            std::chrono::milliseconds stall_timeout = 10s) {
        // The trailing slash is kept in the model's base_url(), yet requests must arrive at
        // "/v1/chat/completions" without a doubled slash; other tests check both.
        start(gateway_toml(server.base_url() + "/v1/") + more, stall_timeout);
        ASSERT_TRUE(ai->initialize());
        ASSERT_NE(ai->model_manager().get_current_model_instance(), nullptr);
    }

    // Built first and destroyed last, so the variable stays without a value for the whole life of
    // the servers, settings and manager, and the machine's own environment does not reach the
    // tests.
    ScopedEnv no_model_env{"OPENAI_MODEL", std::nullopt};
    ChatTestServer server;
    ChatTestServer provider_server;
    // Declared before `ai` and therefore destroyed after it, since the manager works on the
    // config() owned here.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<AIServiceManager> ai;
    std::vector<ValueMap> credential_errors;
    std::vector<std::string> switched;
};

// Missing credentials limit the service but do not make initialize() fail: it still returns true
// and is_initialized() holds. The single report has one entry for the gateway and one that lists
// the providers without a key.
TEST_F(FacadeTest, WithoutCredentialsInitializationReportsThemOnceAndTextComesBack) {
    start("");
    bool reported_during_initialize = false;
    // A second handler on the same signal. No event loop runs between initialize() and the check
    // of the flag, so a report that was queued for later would leave it false.
    QObject::connect(ai.get(), &AIServiceManager::credentials_error,
                     [&] { reported_during_initialize = true; });
    LogCapture log;
    EXPECT_TRUE(ai->initialize());
    EXPECT_TRUE(reported_during_initialize);
    ASSERT_EQ(credential_errors.size(), 1u);
    EXPECT_EQ(credential_errors[0],
              (ValueMap{{"gateway", "Global gateway credentials not configured"},
                        {"providers", "Missing provider credentials: deepseek, openai, qwen"}}));
    EXPECT_TRUE(ai->is_initialized());

    EXPECT_EQ(ai->process_text("Hallo Welt", "translation"), "Hallo Welt");
    // The same text would also come back after a failed call, so the count is what shows that no
    // request was tried.
    EXPECT_EQ(server.request_count(), 0u);

    EXPECT_TRUE(facade_log(log, "ERROR",
                           "No API credentials configured. Please:\n\n"
                           "• Login to get gateway access, OR\n"
                           "• Configure provider API keys in Settings\n\n"
                           "Available providers: DeepSeek, OpenAI, Qwen",
                           "SECURITY"));
    EXPECT_TRUE(facade_log(
        log, "WARNING", "No API credentials available - AI features will be limited", "SECURITY"));
    EXPECT_TRUE(facade_log(log, "INFO", "AI service manager initialized in limited mode"));
    EXPECT_TRUE(
        facade_log(log, "WARNING", "No API credentials available - returning original text"));
}

TEST_F(FacadeTest, BeforeInitializationTextComesBackUntouched) {
    // The capture has to start before start(), because the coordinator record is written while the
    // manager is being constructed.
    LogCapture log;
    start(gateway_toml(server.base_url()));
    EXPECT_EQ(ai->process_text("abc"), "abc");
    EXPECT_EQ(server.request_count(), 0u);
    // The registry is filled by initialize(), not by the constructor. The gateway settings are
    // complete here, so the missing initialize() is the only reason for the fallback.
    EXPECT_TRUE(ai->models().empty());
    EXPECT_TRUE(facade_log(log, "INFO", "AI Service Manager initialized as coordinator"));
    EXPECT_TRUE(
        facade_log(log, "WARNING", "AI service manager not initialized - returning original text"));
}

TEST_F(FacadeTest, ProcessesTextThroughTheCurrentModelAndRecordsTheResult) {
    LogCapture log;
    start_with_gateway();
    server.enqueue(ChatReply::text(" Hello world \n"));

    // Surrounding white space is cut from the answer: " Hello world \n" becomes "Hello world", and
    // the history below holds the same trimmed form.
    EXPECT_EQ(ai->process_text("你好世界", "translation"), "Hello world");

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer gw-key");
    // The whole body is compared, so an additional member such as a temperature would fail here.
    // The agent's prompt travels as the system message and the input as the user message.
    EXPECT_EQ(request.json(), nlohmann::ordered_json::parse(R"({
        "model": "deepseek-chat",
        "messages": [{"role": "system", "content": "You are a professional translator. Translate the given text to English. Only return the translated text, no explanations."},
                     {"role": "user", "content": "你好世界"}]})"));

    const ProcessingHistory history = ai->text_processing_business().get_processing_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].second.status, ProcessingStatus::COMPLETED);
    EXPECT_EQ(history[0].second.original_text, "你好世界");
    EXPECT_EQ(history[0].second.processed_text, "Hello world");
    EXPECT_EQ(history[0].second.agent_name, "translation");
    EXPECT_TRUE(facade_log(log, "INFO", "AI service manager initialized successfully"));
}

// Refused input comes back exactly as given, even the five spaces, which are not trimmed. It
// causes no request and leaves no history entry, and the warning names the agent that was asked
// for.
TEST_F(FacadeTest, InvalidRequestsComeBackWithoutACall) {
    start_with_gateway();
    const struct {
        const char* name;
        std::string text;
        std::string agent;
    } cases[] = {
        {"10001 characters", std::string(10001, 'a'), "translation"},
        {"10001 characters of CJK",
         [] {
             // Each of these characters takes three bytes in UTF-8, so the text is one character
             // over the limit but 30003 bytes long.
             std::string s;
             for (int i = 0; i < 10001; ++i) {
                 s += "字";
             }
             return s;
         }(),
         "translation"},
        {"only spaces", "     ", "translation"},
        {"empty", "", "translation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(ai->process_text(c.text, c.agent), c.text);
        EXPECT_TRUE(facade_log(log, "WARNING", kInvalid));
    }
    LogCapture log;
    EXPECT_EQ(ai->process_text("text", ""), "text");
    EXPECT_TRUE(facade_log(log, "WARNING",
                           "Invalid processing request for agent '' - returning original text"));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(ai->text_processing_business().get_processing_history().empty());
}

// The limit is inclusive and counts characters, not bytes: 10000 times "é" is 20000 bytes in UTF-8
// and must still pass. A byte count would refuse it.
TEST_F(FacadeTest, TenThousandCharactersAreStillProcessed) {
    start_with_gateway();
    server.enqueue(ChatReply::text("short"));
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        text += "é";
    }
    EXPECT_EQ(ai->process_text(text), "short");
    ASSERT_EQ(server.request_count(), 1u);
    // Index 0 is the system prompt and index 1 the input, which has to arrive whole and not
    // shortened.
    EXPECT_EQ(server.requests()[0].json()["messages"][1]["content"], text);
}

TEST_F(FacadeTest, EveryModelFailureGivesTheInputTextBack) {
    // The short stall time-out is for the hanging reply, which would otherwise hold the test for
    // the fixture's default of ten seconds.
    start_with_gateway("", 500ms);
    const struct {
        const char* name;
        ChatReply reply;
        const char* log_text;
    } cases[] = {
        {"blank answer", ChatReply::text(" \n "),
         "AI processing returned empty result - returning original text"},
        {"empty answer", ChatReply::text(""),
         "AI processing returned empty result - returning original text"},
        {"HTTP error", ChatReply::http_error(429, "slow down"),
         "AI processing returned empty result - returning original text"},
        {"malformed JSON", ChatReply::raw(200, "not json"),
         "AI processing returned empty result - returning original text"},
        {"null content", ChatReply::content_value(nullptr),
         "AI processing returned empty result - returning original text"},
        {"dropped connection", ChatReply::drop(),
         "AI processing returned empty result - returning original text"},
        {"hang past the time-out", ChatReply::hang(),
         "AI processing returned empty result - returning original text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a warning left by an earlier case cannot satisfy the
        // check.
        LogCapture log;
        server.enqueue(c.reply);
        EXPECT_EQ(ai->process_text("keep me"), "keep me");
        EXPECT_TRUE(facade_log(log, "WARNING", c.log_text));
    }
    // Failed calls are not recorded; the history grows only with completed answers.
    EXPECT_TRUE(ai->text_processing_business().get_processing_history().empty());
}

// The outcome-carrying call tells an answer from a failure, and names the cause in words a
// user understands; the key never appears.
TEST_F(FacadeTest, OutcomeTellsAnswersFromFailuresInTheUsersWords) {
    start_with_gateway("", 500ms);
    // Transport and HTTP failures share this prefix. With a message from the server the error goes
    // on as "HTTP 500 — upstream exploded"; an empty body leaves just the status. For a dropped
    // connection only the prefix is compared, as the rest depends on the transport.
    const std::string reach = "The model could not be reached: ";
    const struct {
        const char* name;
        ChatReply reply;
        bool ok;
        std::string text;  // the answer, or the start of the error
    } cases[] = {
        {"answer", ChatReply::text("  Bonjour \n"), true, "Bonjour"},
        {"HTTP 500 with the server's message", ChatReply::http_error(500, "upstream exploded"),
         false, reach + "HTTP 500 \u2014 upstream exploded"},
        {"HTTP 502 without a message", ChatReply::raw(502, ""), false, reach + "HTTP 502"},
        {"200 that is not JSON", ChatReply::raw(200, "<html>"), false,
         "The model's answer could not be read"},
        {"content that is not text", ChatReply::content_value(nullptr), false,
         "The model's answer could not be read"},
        {"blank answer", ChatReply::text(" \n "), false, "The model gave an empty answer"},
        {"hang past the time-out", ChatReply::hang(), false, "The model did not answer in time"},
        {"dropped connection", ChatReply::drop(), false, reach},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const TextOutcome outcome = ai->process_text_outcome("keep me", "translation");
        EXPECT_EQ(outcome.ok, c.ok);
        // A time-out or a dropped connection is a failure, not a cancellation; the flag is kept
        // for calls ended through a token.
        EXPECT_FALSE(outcome.cancelled);
        if (c.ok) {
            EXPECT_EQ(outcome.answer, c.text);
        } else {
            // Only the start is compared, so the error may go on after the expected text. An error
            // shorter than that gives a shorter substring and fails.
            EXPECT_EQ(outcome.error.substr(0, c.text.size()), c.text) << outcome.error;
            EXPECT_EQ(outcome.error.find("gw-key"), std::string::npos) << outcome.error;
        }
    }
}

TEST_F(FacadeTest, OutcomeWithoutCredentialsOrForAnInvalidTextSaysWhy) {
    // A gateway address without a key does not count as a credential. initialize() still succeeds,
    // and the outcome carries the reason that process_text() would show only in the log.
    start("[ai_services]\nai_gateway_url = \"" + server.base_url() + "/v1\"\n");
    ASSERT_TRUE(ai->initialize());
    const TextOutcome none = ai->process_text_outcome("hello", "translation");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "No API credentials: log in, or add a provider key in Settings");
    start_with_gateway();
    const TextOutcome blank = ai->process_text_outcome("   ", "translation");
    EXPECT_FALSE(blank.ok);
    EXPECT_NE(blank.error.find("empty"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
}

// A cancelled call returns at once through the chat client, marked as cancelled.
TEST_F(FacadeTest, OutcomeOfACancelledCall) {
    // With a stall time-out of ten minutes, nothing but the token can end the hanging call within
    // the time a test should take.
    start_with_gateway("", std::chrono::minutes(10));
    server.enqueue(ChatReply::hang());
    CancellationToken token;
    TextOutcome outcome;
    std::thread caller([&] {
        // process_text_outcome() takes no token, so the scope is opened in the calling thread and
        // must stay alive around the call.
        const CancellationScope scope(token);
        outcome = ai->process_text_outcome("wait for me", "translation");
    });
    // Waiting until the request has arrived makes sure that cancel() meets a call in progress and
    // not one that has yet to start.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    token.cancel();
    // The outcome is written by the other thread, so it may be read only after the join.
    caller.join();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.cancelled);
}

// The limit of 10000 characters applies to the input only; this answer has 5242880. Comparing
// sizes keeps a failure message short.
TEST_F(FacadeTest, FiveMegabyteAnswerIsReturnedWhole) {
    start_with_gateway();
    const std::string big(5 * 1024 * 1024, 'x');
    server.enqueue(ChatReply::text(big));
    EXPECT_EQ(ai->process_text("big please").size(), big.size());
}

TEST_F(FacadeTest, SwitchRebindsTheAgentsAndAnnouncesTheModel) {
    start_with_gateway();
    LogCapture log;
    ASSERT_TRUE(ai->switch_model("gpt-4o-mini"));
    // One switch gives exactly one announcement, carrying the new id.
    EXPECT_EQ(switched, std::vector<std::string>{"gpt-4o-mini"});
    EXPECT_EQ(ai->current_model(), "gpt-4o-mini");
    EXPECT_TRUE(facade_log(log, "INFO", "Starting model switch from deepseek-chat to gpt-4o-mini"));
    EXPECT_TRUE(facade_log(log, "INFO", "Successfully switched to model: gpt-4o-mini"));
    // Agents hold a model of their own, so changing the current id is not enough: each agent must
    // be bound to the new instance, or texts would still go to the old model. The request below
    // confirms it on the wire.
    for (const auto& [name, agent] : ai->agents()) {
        EXPECT_EQ(agent->model()->model_id(), "gpt-4o-mini") << name;
    }
    server.enqueue(ChatReply::text("ok"));
    ai->process_text("x", "polish");
    EXPECT_EQ(server.requests().back().json()["model"], "gpt-4o-mini");
}

// With only an OpenAI key, deepseek-chat remains the current model although it has no instance, so
// a current id does not imply a usable model. Switching to a model without a key and to an unknown
// id both return false, and neither changes the id nor emits a signal.
TEST_F(FacadeTest, SwitchToAModelWithoutInstanceChangesNothing) {
    start("[providers.openai]\napi_key = \"sk-openai\"\n");
    ASSERT_TRUE(ai->initialize());
    ASSERT_EQ(ai->current_model(), "deepseek-chat");
    EXPECT_FALSE(ai->switch_model("qwen-2.5-72b"));
    EXPECT_FALSE(ai->switch_model("no-such-model"));
    EXPECT_TRUE(switched.empty());
    EXPECT_EQ(ai->current_model(), "deepseek-chat");
    // The current model has no instance: processing falls back.
    LogCapture log;
    EXPECT_EQ(ai->process_text("abc"), "abc");
    EXPECT_TRUE(facade_log(log, "WARNING", "No AI models available - returning original text"));
}

// Here a key exists, so no credentials error is reported. The agents still cannot be built,
// because they need an instance of the current model, deepseek-chat, and the OpenAI key does not
// provide one. initialize() returns true all the same.
TEST_F(FacadeTest, LimitedModeWhenNoAgentCanBeBuilt) {
    LogCapture log;
    start("[providers.openai]\napi_key = \"sk-openai\"\n");
    EXPECT_TRUE(ai->initialize());
    EXPECT_TRUE(
        facade_log(log, "WARNING", "Failed to initialize AI agents - AI features will be limited"));
    EXPECT_TRUE(credential_errors.empty());
}

TEST_F(FacadeTest, SettingsUpdatesRouteToCredentialsModelsAndAgents) {
    start_with_gateway();
    LogCapture log;
    // The new prompt is stored in the configuration first and then named in the update, the same
    // order as on Apply in the settings dialog.
    ASSERT_TRUE(settings->config().set("agents.polish.prompt", "New polish prompt."));
    EXPECT_TRUE(ai->update_settings(
        ValueMap{{"ai_services", ValueMap{{"current_model", "qwen-2.5-72b"}}},
                 {"providers", ValueMap{{"openai", ValueMap{{"api_key", "sk-x"}}}}},
                 {"agents", ValueMap{{"polish", ValueMap{{"prompt", "New polish prompt."}}}}}}));
    EXPECT_EQ(ai->current_model(), "qwen-2.5-72b");
    EXPECT_TRUE(switched.empty());  // settings updates do not announce the model
    EXPECT_EQ(ai->agent_manager().get_agent("polish")->instructions(), "New polish prompt.");

    // The current model may also be given under "llm". An unknown id makes the update return false
    // and leaves the earlier choice in place.
    EXPECT_FALSE(ai->update_settings(ValueMap{{"llm", ValueMap{{"current_model", "gpt-9"}}}}));
    EXPECT_EQ(ai->current_model(), "qwen-2.5-72b");

    EXPECT_TRUE(facade_log(log, "INFO", "Updating AI service settings"));
    EXPECT_TRUE(facade_log(log, "INFO", "Updating agent configurations"));
    // Two updates were made and the second was refused, so success is recorded once.
    EXPECT_EQ(
        log.count("AI", "ai_service_manager", "INFO", "AI service settings updated successfully"),
        1);
}

TEST_F(FacadeTest, AppliedAgentSettingsReachTheNextText) {
    start_with_gateway("[agents.polish]\nprompt = \"Old polish.\"\n");
    server.set_default_reply(ChatReply::text("done"));
    ASSERT_EQ(ai->process_text("one", "polish"), "done");
    EXPECT_EQ(server.requests().back().json()["messages"][0]["content"], "Old polish.");

    // What the settings dialog does on Apply: store, save, then the controller's update.
    ASSERT_TRUE(settings->config().set("agents.polish.prompt", "New polish."));
    // An agent that is not built in comes into being through its settings alone; after the update
    // it is listed behind the three built-in ones and can be called by its key, "summary".
    ASSERT_TRUE(settings->config().set("agents.summary.name", "Summary"));
    ASSERT_TRUE(settings->config().set("agents.summary.prompt", "Summarize."));
    ASSERT_TRUE(ai->update_settings(
        ValueMap{{"agents", ValueMap{{"polish", ValueMap{{"prompt", "New polish."}}},
                                     {"summary", ValueMap{{"prompt", "Summarize."}}}}}}));

    ASSERT_EQ(ai->process_text("two", "polish"), "done");
    EXPECT_EQ(server.requests().back().json()["messages"][0]["content"], "New polish.");
    EXPECT_EQ(ai->get_available_agents(),
              (std::vector<std::string>{"translation", "polish", "correction", "summary"}));
    ASSERT_EQ(ai->process_text("three", "summary"), "done");
    EXPECT_EQ(server.requests().back().json()["messages"][0]["content"], "Summarize.");
    EXPECT_EQ(server.requests().back().json()["messages"][1]["content"], "three");
}

// Following the store, a committed draft reaches the next text without anyone routing it, and
// each section taken up is announced once; a section the facade does not follow is not.
TEST_F(FacadeTest, ItFollowsTheCommittedAgentsAndProviderKeys) {
    start_with_gateway("[agents.polish]\nprompt = \"Old polish.\"\n");
    SettingsStore store(settings->config());
    // From here on a commit to the store is enough; the test makes no call to update_settings().
    ai->follow(store);
    std::vector<SettingsSection> applied;
    QObject::connect(ai.get(), &AIServiceManager::settings_applied,
                     [&](SettingsSection section) { applied.push_back(section); });
    server.set_default_reply(ChatReply::text("done"));

    // Four keys from two sections are committed together. The three agent keys lead to one
    // announcement of AGENTS, and the theme key leads to none.
    ASSERT_TRUE(store
                    .commit({{"agents.polish.prompt", "New polish."},
                             {"agents.summary.name", "Summary"},
                             {"agents.summary.prompt", "Summarize."},
                             {"ui.floating_window.theme", "light"}})
                    .ok);
    EXPECT_EQ(applied, std::vector<SettingsSection>{SettingsSection::AGENTS});
    ASSERT_EQ(ai->process_text("two", "polish"), "done");
    EXPECT_EQ(server.requests().back().json()["messages"][0]["content"], "New polish.");
    ASSERT_EQ(ai->process_text("three", "summary"), "done");
    EXPECT_EQ(server.requests().back().json()["messages"][0]["content"], "Summarize.");

    // A provider key: the current model (DeepSeek's) goes to the provider with that key at once.
    ASSERT_EQ(ai->current_model(), std::optional<std::string>("deepseek-chat"));
    // The provider's own key takes precedence over the gateway for its models. The gateway server
    // would still answer "done", so the reply "from the provider" shows which way the text went.
    ASSERT_TRUE(store.commit({{"providers.deepseek.api_key", "ds-key-12345"}}).ok);
    // The list is never cleared, so it holds the section from the first commit followed by the new
    // one.
    EXPECT_EQ(applied,
              (std::vector<SettingsSection>{SettingsSection::AGENTS, SettingsSection::PROVIDERS}));
    provider_server.set_default_reply(ChatReply::text("from the provider"));
    EXPECT_EQ(ai->process_text("four", "polish"), "from the provider");
    ASSERT_FALSE(provider_server.requests().empty());
    EXPECT_EQ(provider_server.requests().back().header("Authorization"),
              std::optional<std::string>("Bearer ds-key-12345"));
}

// The target may be a model id or a provider name; a name is resolved to one of that provider's
// models, "Qwen" to qwen-2.5-72b. What the model says does not matter, only that the answer is not
// empty.
TEST_F(FacadeTest, ConnectionTestPassesOnAnyNonEmptyAnswer) {
    start_with_gateway();
    const struct {
        const char* name;
        std::string target;
        ChatReply reply;
        bool passes;
        std::string log_text;
    } cases[] = {
        {"model id, wording ignored", "deepseek-reasoner", ChatReply::text("Nope, not OK"), true,
         "Connection test successful for deepseek-reasoner"},
        {"provider name", "Qwen", ChatReply::text("OK"), true,
         "Testing provider Qwen using model qwen-2.5-72b"},
        {"empty answer", "gpt-4o-mini", ChatReply::text(""), false,
         "Connection test failed for gpt-4o-mini"},
        {"HTTP error", "gpt-4o-mini", ChatReply::http_error(401, "no"), false,
         "Connection test error for gpt-4o-mini: HTTP 401 from " + server.base_url() +
             "/v1/chat/completions: no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        server.enqueue(c.reply);
        EXPECT_EQ(ai->test_connection(c.target), c.passes);
        EXPECT_TRUE(log.contains(c.log_text));
        const auto body = server.requests().back().json();
        // The probe is a lone user message without a system prompt, so no agent takes part in it.
        EXPECT_EQ(body["messages"],
                  nlohmann::ordered_json::parse(
                      R"([{"role":"user","content":"Say 'OK' to test connection"}])"));
    }
    // Each case makes one request, so index 1 belongs to the second case, the one that gave a
    // provider name.
    EXPECT_EQ(server.requests()[1].json()["model"], "qwen-2.5-72b");
}

// Two different failures: "mistral" has no models at all, while "deepseek" resolves to
// deepseek-chat, which has no instance because only OpenAI has a key.
TEST_F(FacadeTest, ConnectionTestOfUnknownOrUninitializedProviders) {
    start("[providers.openai]\napi_key = \"sk-openai\"\n");
    ASSERT_TRUE(ai->initialize());
    LogCapture log;
    EXPECT_FALSE(ai->test_connection("mistral"));
    EXPECT_FALSE(ai->test_connection("deepseek"));
    EXPECT_TRUE(tester_log(log, "ERROR", "No models found for provider: mistral"));
    EXPECT_TRUE(
        tester_log(log, "ERROR", "Model deepseek-chat not initialized for provider deepseek"));
}

TEST_F(FacadeTest, ProviderKeyTestGoesToTheProvidersOwnEndpoint) {
    start_with_gateway();
    LogCapture log;
    // Taken before the test so that the comparison further down can show that trying a key
    // registers no model. The current model must also keep its gateway address.
    const std::size_t registered = ai->models().size();
    provider_server.enqueue(ChatReply::text("OK"));

    EXPECT_TRUE(ai->test_provider_with_key("deepseek", "sk-deepseek-new"));

    EXPECT_EQ(server.request_count(), 0u);  // never the gateway
    ASSERT_EQ(provider_server.request_count(), 1u);
    const auto request = provider_server.requests()[0];
    EXPECT_EQ(request.path, "/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-deepseek-new");
    EXPECT_EQ(request.json()["model"], "deepseek-chat");
    EXPECT_TRUE(tester_log(log, "INFO",
                           "Testing deepseek with official URL: " + provider_server.base_url()));
    EXPECT_TRUE(
        tester_log(log, "INFO", "Connection test successful for deepseek with provided API key"));
    EXPECT_EQ(ai->models().size(), registered);
    EXPECT_EQ(ai->model_manager().get_current_model_instance()->base_url(),
              server.base_url() + "/v1/");
}

TEST_F(FacadeTest, ProviderKeyTestFailures) {
    // Declaring a model table replaces the built-in models, so "openai" has none here. Mistral has
    // a model but no entry among the provider addresses, which gives the other error. initialize()
    // is not called in either half, so a key test does not depend on it.
    start(gateway_toml(server.base_url()) + R"(
[ai_services.available_models.mistral-large]
name = "Mistral Large"
provider = "Mistral"
)");
    {
        LogCapture log;
        EXPECT_FALSE(ai->test_provider_with_key("openai", "k"));
        EXPECT_FALSE(ai->test_provider_with_key("Mistral", "k"));
        EXPECT_TRUE(tester_log(log, "ERROR", "No models found for provider: openai"));
        EXPECT_TRUE(tester_log(log, "ERROR", "No official URL found for provider: Mistral"));
    }
    start("");
    LogCapture log;
    // The server repeats the key in its error message. The error is logged with its status, but
    // the key must not reach the log, so this reply has to keep containing it for the last check
    // to mean anything.
    provider_server.enqueue(ChatReply::http_error(401, "Incorrect API key provided: sk-wrong"));
    EXPECT_FALSE(ai->test_provider_with_key("OpenAI", "sk-wrong"));
    EXPECT_EQ(provider_server.requests().at(0).path, "/v1/chat/completions");
    EXPECT_TRUE(log.contains("Connection test error for OpenAI with provided API key: HTTP 401"));
    EXPECT_FALSE(log.contains("sk-wrong"));
}

TEST_F(FacadeTest, ViewsOfModelsAndAgents) {
    start_with_gateway();
    EXPECT_EQ(ai->get_available_agents(),
              (std::vector<std::string>{"translation", "polish", "correction"}));
    EXPECT_EQ(ai->get_current_model(), "deepseek-chat");
    const ValueMap initialized = ai->get_initialized_models();
    // The one gateway key gives all four built-in models an instance. The record of an initialized
    // model is the same as the one in available_models().
    ASSERT_EQ(initialized.size(), 4u);
    EXPECT_EQ(initialized.begin()->first, "deepseek-chat");
    EXPECT_EQ(*initialized.find("gpt-4o-mini"), *ai->available_models().find("gpt-4o-mini"));

    // A static call that needs no manager. The whole map is compared, so a change to any built-in
    // agent's name, icon or description has to be made here too.
    EXPECT_EQ(
        AIServiceManager::get_default_agents(),
        (ValueMap{{"translation", ValueMap{{"name", "Translation"},
                                           {"display_name", "翻译"},
                                           {"icon", "🌐"},
                                           {"description", "Translate text to English"}}},
                  {"polish", ValueMap{{"name", "Polish"},
                                      {"display_name", "润色"},
                                      {"icon", "✨"},
                                      {"description", "Polish and improve text"}}},
                  {"correction", ValueMap{{"name", "Correction"},
                                          {"display_name", "纠错"},
                                          {"icon", "✏️"},
                                          {"description", "Correct grammar and spelling"}}}}));
}

TEST_F(FacadeTest, ModelInfoRecordsFillMissingMembersWithDefaults) {
    start(R"(
[llm.available_models.plain]
name = "Plain"
[llm.available_models.rich]
name = "Rich"
display_name = "Rich Model"
provider = "DeepSeek"
description = "All members"
max_tokens = 8192
supports_streaming = true
)");
    // The records come from the settings alone, so initialize() is not needed.
    const auto models = ai->get_available_models();
    ASSERT_EQ(models.size(), 2u);
    const ModelInfo& plain = models[0].second;
    EXPECT_EQ(plain.id, "plain");
    // The name is taken from display_name and falls back to the id, not to the configured name:
    // that is "Plain", but the result is "plain".
    EXPECT_EQ(plain.name, "plain");
    // A missing provider becomes GATEWAY in the typed field, while the metadata keeps "unknown",
    // so the two do not say the same.
    EXPECT_EQ(plain.provider, ModelProvider::GATEWAY);
    EXPECT_EQ(plain.metadata.find("provider")->to_string_or(""), "unknown");
    EXPECT_EQ(plain.description, "");
    EXPECT_EQ(plain.max_tokens, 4096);
    EXPECT_FALSE(plain.supports_streaming);

    const ModelInfo& rich = models[1].second;
    EXPECT_EQ(rich.name, "Rich Model");
    EXPECT_EQ(rich.provider, ModelProvider::DEEPSEEK);
    EXPECT_EQ(rich.description, "All members");
    EXPECT_EQ(rich.max_tokens, 8192);
    EXPECT_TRUE(rich.supports_streaming);
}

TEST_F(FacadeTest, AuthManagerReplacementIsLogged) {
    start("");
    LogCapture log;
    // Null is accepted as the new reference, and the change is logged under "SECURITY" like the
    // credential records.
    ai->set_auth_manager(nullptr);
    EXPECT_TRUE(facade_log(log, "INFO", "Authentication manager reference updated", "SECURITY"));
}

TEST_F(FacadeTest, ASecondInitializationAfterKeysArriveGivesFullService) {
    start("");
    ASSERT_TRUE(ai->initialize());
    EXPECT_EQ(ai->process_text("before"), "before");

    // The keys go straight into the configuration without update_settings(), so the second
    // initialize() has to read the credentials again instead of keeping its limited state.
    ASSERT_TRUE(settings->config().set("ai_services.ai_gateway_url", server.base_url()));
    ASSERT_TRUE(settings->config().set("ai_services.ai_gateway_api_key", "gw-key"));
    ASSERT_TRUE(ai->initialize());
    // The one report is from the first initialize(); the second found a key and added none.
    EXPECT_EQ(credential_errors.size(), 1u);
    server.enqueue(ChatReply::text("after!"));
    EXPECT_EQ(ai->process_text("before"), "after!");
}

}  // namespace
}  // namespace dorvella
