// Agent objects built from the definitions and the settings, and text processing through them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "config/agent_defaults.h"
#include "log_capture.h"
#include "services/ai/agent_manager.h"
#include "services/ai/model_manager.h"
#include "services/ai/text_processor.h"
#include "services/auth/credential_manager.h"
#include "test_settings/test_settings.h"

namespace dorvella {
namespace {

using testing::ChatReply;
using testing::ChatTestServer;
using testing::gateway_toml;
using testing::LogCapture;
using testing::TestSettings;

// Fixes the category and module so that a test names only level and message. Failed model calls of
// the default agents are logged under another category, so those checks call log.has directly.
bool agent_log(LogCapture& log, std::string_view level, std::string_view message) {
    return log.has("AI", "agent_manager", level, message);
}
bool processor_log(LogCapture& log, std::string_view level, std::string_view message) {
    return log.has("AI", "text_processor", level, message);
}

// Keeps the map's own iteration order, and the tests compare whole vectors, so they check order as
// well as membership. The expected "translation", "polish", "correction" is not alphabetical: a
// map sorted by key would fail here.
std::vector<std::string> names_of(const AgentMap& agents) {
    std::vector<std::string> names;
    for (const auto& [name, agent] : agents) {
        names.push_back(name);
    }
    return names;
}

// A model registry over the gateway at the local server, and agents and text processing on top.
class AgentsTest : public ::testing::Test {
protected:
    // Builds the whole chain anew from one settings text, so a test may call it repeatedly, as the
    // table tests do for each case. The given TOML is appended as it stands and so has to open its
    // own tables. The agents are not initialized here: a test that needs agent objects calls
    // initialize_agents itself.
    void start(const std::string& agents_toml = "") {
        settings =
            std::make_unique<TestSettings>(gateway_toml(server.base_url() + "/v1") + agents_toml);
        credentials = std::make_unique<CredentialManager>(settings->config());
        models = std::make_unique<ModelManager>(settings->config(), *credentials);
        // A failed ASSERT in this helper returns only from start(), not from the test that called
        // it.
        ASSERT_TRUE(models->initialize_models());
        model = models->get_current_model_instance();
        ASSERT_NE(model, nullptr);
        agents = std::make_unique<AgentManager>(settings->config());
        processor = std::make_unique<TextProcessor>(*agents);
    }

    // Needs at least one request to have reached the server, since back() on an empty list is
    // undefined. Call it right after the process_text whose request is meant, because a later
    // request replaces the answer.
    nlohmann::ordered_json last_messages() const {
        return server.requests().back().json()["messages"];
    }

    // Declared in order of dependence: members are destroyed in reverse, so the processor goes
    // before the agent manager it refers to, the managers before the settings, and the server
    // last.
    ChatTestServer server;
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<CredentialManager> credentials;
    std::unique_ptr<ModelManager> models;
    llm::ChatModelPtr model;
    std::unique_ptr<AgentManager> agents;
    std::unique_ptr<TextProcessor> processor;
};

TEST_F(AgentsTest, BuildsOneAgentPerDefinitionBoundToTheModel) {
    // Without any agent settings the definitions alone decide, which makes this the baseline for
    // the tests that override them.
    start();
    LogCapture log;
    ASSERT_TRUE(agents->initialize_agents(model));

    const AgentMap map = agents->agents();
    EXPECT_EQ(names_of(map), (std::vector<std::string>{"translation", "polish", "correction"}));
    for (const auto& [name, agent] : map) {
        SCOPED_TRACE(name);
        // The map key and the object's name differ: the key "polish" holds an agent named
        // "polish_agent". Lookups in the manager use the key.
        EXPECT_EQ(agent->name(), name + "_agent");
        EXPECT_EQ(agent->model(), model);
        EXPECT_EQ(agent->instructions(),
                  agents->agent_business().get_agent_definition(name)->prompt);
        EXPECT_EQ(agent->options().role, "assistant");
        EXPECT_EQ(agent->options().system_message_role, "system");
        EXPECT_TRUE(agent->options().create_default_system_message);
        EXPECT_EQ(agent->options().user_message_role, "user");
    }
    EXPECT_TRUE(agent_log(log, "INFO", "Translation agent initialized"));
    EXPECT_TRUE(agent_log(log, "INFO", "Polish agent initialized"));
    EXPECT_TRUE(agent_log(log, "INFO", "Correction agent initialized"));
}

TEST_F(AgentsTest, WithoutModelNoAgentIsBuilt) {
    start();
    LogCapture log;
    // A missing model is reported through the return value and an error line, and the map stays
    // empty instead of holding agents without a model.
    EXPECT_FALSE(agents->initialize_agents(nullptr));
    EXPECT_TRUE(agent_log(log, "ERROR", "No current model available for agents"));
    EXPECT_TRUE(agents->agents().empty());
}

TEST_F(AgentsTest, SettingsChangePromptAndEnabledAndAddTheirOwnAgents) {
    // Each table covers one combination: a built-in agent with a new prompt, a built-in one
    // switched off, a new one with a prompt, a new one switched off despite its prompt, and a new
    // one without a prompt.
    start(R"(
[agents.polish]
prompt = "Be terse."
[agents.correction]
enabled = false
[agents.summary]
prompt = "Summarize."
[agents.draft]
enabled = false
prompt = "Draft."
[agents.bare]
name = "Bare"
)");
    ASSERT_TRUE(agents->initialize_agents(model));
    // Agents of the settings follow the built-in ones, in the section's order; a disabled one
    // gets no object, one without a prompt gets the generic prompt.
    EXPECT_EQ(names_of(agents->agents()),
              (std::vector<std::string>{"translation", "polish", "summary", "bare"}));
    EXPECT_EQ(agents->get_agent("polish")->instructions(), "Be terse.");
    EXPECT_EQ(agents->get_agent("summary")->instructions(), "Summarize.");
    EXPECT_EQ(agents->get_agent("summary")->name(), "summary_agent");
    EXPECT_EQ(agents->get_agent("bare")->instructions(), "You are a helpful assistant.");
    // A disabled agent is unavailable whether it is built in or comes from the settings.
    EXPECT_FALSE(agents->is_agent_available("correction"));
    EXPECT_FALSE(agents->is_agent_available("draft"));
}

TEST_F(AgentsTest, AgentsOfTheSettingsFollowRemovalAndDisablingAtOnce) {
    start("[agents.summary]\nprompt = \"Summarize.\"\n[agents.notes]\nprompt = \"Notes.\"\n");
    ASSERT_TRUE(agents->initialize_agents(model));
    ASSERT_TRUE(agents->is_agent_available("summary"));

    // Replaces the whole "agents" section, not just one key. Thus "summary" is now disabled and
    // has lost its prompt, while "notes" is gone altogether; the two checks below cover both ways
    // of disappearing.
    ASSERT_TRUE(settings->config().set(
        "agents", Value(ValueMap{{"summary", Value(ValueMap{{"enabled", false}})}})));
    // A plain second initialization is enough to drop agents that came from the settings. Built-in
    // agents behave differently: one disabled later stays until reinitialize_agents runs.
    ASSERT_TRUE(agents->initialize_agents(model));
    EXPECT_FALSE(agents->is_agent_available("summary"));
    EXPECT_FALSE(agents->is_agent_available("notes"));  // removed from the section
    EXPECT_EQ(names_of(agents->agents()),
              (std::vector<std::string>{"translation", "polish", "correction"}));
}

TEST_F(AgentsTest, OnlyReinitializationDropsAgentsDisabledLater) {
    start();
    ASSERT_TRUE(agents->initialize_agents(model));
    ASSERT_TRUE(settings->config().set("agents.correction.enabled", false));

    // Initializing again keeps the "correction" object built earlier, although its setting now
    // says disabled.
    ASSERT_TRUE(agents->initialize_agents(model));
    EXPECT_TRUE(agents->is_agent_available("correction"));

    // Starts from an empty set, so only agents enabled at this moment are built.
    ASSERT_TRUE(agents->reinitialize_agents(model));
    EXPECT_FALSE(agents->is_agent_available("correction"));
    EXPECT_EQ(names_of(agents->agents()), (std::vector<std::string>{"translation", "polish"}));
}

TEST_F(AgentsTest, ReinitializationWithoutModelLeavesNoAgents) {
    start();
    ASSERT_TRUE(agents->initialize_agents(model));
    // The agents built before do not survive the failed call: the result is an empty map, not the
    // former set.
    EXPECT_FALSE(agents->reinitialize_agents(nullptr));
    EXPECT_TRUE(agents->agents().empty());
}

TEST_F(AgentsTest, AgentSettingsAreReadOnceAndKept) {
    start("[agents.polish]\nprompt = \"first\"\n");
    // This first read fills the kept copy, so it has to come before the change below; otherwise
    // the copy would already hold "second".
    EXPECT_EQ(agents->get_agent_config("polish"), (ValueMap{{"prompt", "first"}}));
    ASSERT_TRUE(settings->config().set("agents.polish.prompt", "second"));
    EXPECT_EQ(agents->get_agent_config("polish"), (ValueMap{{"prompt", "first"}}));
    // An agent without settings yields an empty map, so callers need no separate check for
    // existence.
    EXPECT_TRUE(agents->get_agent_config("unknown").empty());

    // Initialisation reads the settings directly and sees the change.
    ASSERT_TRUE(agents->initialize_agents(model));
    EXPECT_EQ(agents->get_agent("polish")->instructions(), "second");

    // An explicit refresh (after applied settings) replaces the kept copy.
    agents->refresh_agent_config();
    EXPECT_EQ(agents->get_agent_config("polish"), (ValueMap{{"prompt", "second"}}));
}

TEST_F(AgentsTest, DefaultAgentsSendTheirPromptSettingOrTheirOwnInstructions) {
    start(
        "[agents.polish]\nprompt = \"Polish this, keep the tone.\"\n"
        "[agents.correction]\nprompt = \"  \"\n");
    // Replies are handed out in the order they are queued, so these three have to match the order
    // of the three calls below.
    server.enqueue(ChatReply::text("Hello"));
    server.enqueue(ChatReply::text("  Polished text.\n\n"));
    server.enqueue(ChatReply::text("Fixed."));

    // No prompt in the settings: the agent's own job, not a generic assistant.
    EXPECT_EQ(processor->process_text("你好", "translation", model), "Hello");
    auto messages = last_messages();
    EXPECT_EQ(
        messages,
        nlohmann::ordered_json::parse(
            R"([{"role":"system","content":"You are a professional translator. Translate the given text to English. Only return the translated text, no explanations."},
                                {"role":"user","content":"你好"}])"));
    EXPECT_EQ(server.requests().back().json()["model"], "deepseek-chat");

    // The reply was queued with leading blanks and trailing newlines; the caller gets it without
    // them.
    EXPECT_EQ(processor->process_text("rough", "polish", model), "Polished text.");
    messages = last_messages();
    EXPECT_EQ(messages[0]["content"], "Polish this, keep the tone.");
    EXPECT_EQ(messages[1]["content"], "rough");

    // A blank prompt is no job either: the agent's own instructions are sent.
    EXPECT_EQ(processor->process_text("teh", "correction", model), "Fixed.");
    EXPECT_EQ(last_messages()[0]["content"], std::string(builtin_agent("correction")->prompt));
}

// The translation's language pair: a text in the first language goes into the second, any
// other into the first, and the request names the language it asks for.
TEST_F(AgentsTest, TheTranslationAsksForTheOtherLanguageOfItsPair) {
    struct Case {
        const char* name;
        const char* languages;
        const char* text;
        const char* asked;  // the system message's target
    };
    // The script with the most letters decides. "我在用 Qt 写程序" has six Han characters against two
    // Latin letters, so it counts as Chinese, the first language, and goes into English. "Hello
    // there" has no Cyrillic letters, so with Russian first it goes into Russian. Where both
    // languages share a script, or the text has no letters, the choice cannot be made locally and
    // the whole rule is sent to the model.
    const Case cases[] = {
        {"first of two scripts, into the second", R"(["English", "Chinese"])", "Good morning",
         "Translate the given text to Chinese."},
        {"second, into the first", R"(["English", "Chinese"])", "早上好，世界",
         "Translate the given text to English."},
        {"a third language, into the first", R"(["English", "Chinese"])", "Доброе утро",
         "Translate the given text to English."},
        {"mostly Han with a Latin name", R"(["Chinese", "English"])", "我在用 Qt 写程序",
         "Translate the given text to English."},
        {"Japanese kana count as the Han script", R"(["Japanese", "English"])",
         "おはようございます", "Translate the given text to English."},
        {"Cyrillic first", R"(["Russian", "English"])", "Hello there",
         "Translate the given text to Russian."},
        {"one script: the model applies the rule", R"(["English", "German"])", "Guten Morgen",
         "If the given text is in English, translate it to German; otherwise translate it to "
         "English."},
        {"no letters: the model applies the rule", R"(["English", "Chinese"])", "12:30 !!",
         "If the given text is in English, translate it to Chinese; otherwise translate it to "
         "English."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager per case is needed because agent settings, once read, are kept; the pair
        // of the former case could otherwise still apply.
        start(std::string("[agents.translation]\nlanguages = ") + c.languages + "\n");
        server.enqueue(ChatReply::text("done"));
        EXPECT_EQ(processor->process_text(c.text, "translation", model), "done");
        const auto messages = last_messages();
        // Looks for the sentence anywhere in the system message, since other instructions may
        // stand around it.
        EXPECT_NE(messages[0]["content"].get<std::string>().find(c.asked), std::string::npos)
            << messages[0]["content"];
        // The text itself goes out unchanged as the user message; only the system message depends
        // on the language.
        EXPECT_EQ(messages[1]["content"], c.text);
    }
    // A prompt of the user's own is sent as written.
    start(
        "[agents.translation]\nlanguages = [\"English\", \"Chinese\"]\nprompt = \"Into "
        "French.\"\n");
    server.enqueue(ChatReply::text("Bonjour"));
    EXPECT_EQ(processor->process_text("Hello", "translation", model), "Bonjour");
    EXPECT_EQ(last_messages()[0]["content"], "Into French.");
}

// The language the caller asks for wins over the pair's pick; the agent's own instructions
// stored as its prompt (as "Reset to Defaults" stores them) are no prompt of the user's, so the
// pair still applies; a prompt of the user's own still decides.
TEST_F(AgentsTest, TheTranslationGoesIntoTheLanguageAskedFor) {
    struct Case {
        const char* name;
        std::string settings;
        const char* target;
        const char* asked;
    };
    const std::string pair = "[agents.translation]\nlanguages = [\"English\", \"Chinese\"]\n";
    // Taken from the definition itself, so the case stays valid when the built-in prompt is
    // reworded. It is placed in a basic TOML string without escaping, which works as long as the
    // prompt has no quotes, backslashes or line breaks.
    const std::string own_instructions =
        "prompt = \"" + std::string(builtin_agent("translation")->prompt) + "\"\n";
    // The text is always "Good morning", so the pair picks Chinese. That exposes the
    // stored-instructions case: the built-in prompt names English, so if it were taken for a
    // prompt of the user's own, the request would ask for English instead.
    const Case cases[] = {
        {"asked for: Japanese", pair, "Japanese", "Translate the given text to Japanese."},
        {"asked for without a pair", "", "French", "Translate the given text to French."},
        {"nothing asked: the pair's pick", pair, "", "Translate the given text to Chinese."},
        {"the agent's own instructions stored", pair + own_instructions, "",
         "Translate the given text to Chinese."},
        {"a prompt of the user's own decides", pair + "prompt = \"Into French.\"\n", "German",
         "Into French."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.settings);
        server.enqueue(ChatReply::text("done"));
        // The target language is the last argument; the three before it are passed empty only to
        // reach it.
        EXPECT_EQ(processor->process_text("Good morning", "translation", model, nullptr, {},
                                          nullptr, c.target),
                  "done");
        const std::string sent = last_messages()[0]["content"].get<std::string>();
        EXPECT_NE(sent.find(c.asked), std::string::npos) << sent;
    }
}

TEST_F(AgentsTest, RequestsCarryTheAgentsTemperatureAndTokenLimitWhenSet) {
    // An empty optional means the key has to be missing from the request body, which is not the
    // same as being sent as zero or null.
    struct Case {
        const char* agent;
        std::optional<double> temperature;  // expected in the body, or absent
        std::optional<int> max_tokens;
    };
    // The edge cases are "polish", whose temperature of 0 is a real value and has to be sent, and
    // "correction", where neither the text "hot" nor the fraction 0.5 gives a usable setting.
    start(R"(
[agents.translation]
temperature = 0.7
max_tokens = 256
[agents.polish]
temperature = 0
[agents.correction]
temperature = "hot"
max_tokens = 0.5
[agents.summary]
prompt = "Summarize."
temperature = 0.1
max_tokens = 64
[agents.bare]
name = "Bare"
)");
    // Needed for "summary" and "bare", which run through agent objects; the default agents would
    // work without it.
    ASSERT_TRUE(agents->initialize_agents(model));
    const Case cases[] = {
        {"translation", 0.7, 256},
        {"polish", 0.0, std::nullopt},
        {"correction", std::nullopt, std::nullopt},  // values that are no numbers are left out
        {"summary", 0.1, 64},                        // through the agent object
        {"bare", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        server.enqueue(ChatReply::text("ok"));
        // Asserts instead of expecting, because after a failed call the last recorded request
        // could belong to the former agent and the checks below would judge the wrong body.
        ASSERT_EQ(processor->process_text("text", c.agent, model), "ok") << c.agent;
        const auto body = server.requests().back().json();
        // Tests whether a value is expected, not whether it is nonzero: the 0.0 of "polish" takes
        // this branch.
        if (c.temperature) {
            EXPECT_EQ(body["temperature"], *c.temperature) << c.agent;
        } else {
            EXPECT_FALSE(body.contains("temperature")) << c.agent;
        }
        if (c.max_tokens) {
            EXPECT_EQ(body["max_tokens"], *c.max_tokens) << c.agent;
        } else {
            EXPECT_FALSE(body.contains("max_tokens")) << c.agent;
        }
    }
}

TEST_F(AgentsTest, DisabledOrUnknownAgentsSendNothing) {
    start(R"(
[agents.correction]
enabled = false
[agents.summary]
prompt = "Summarize."
)");
    ASSERT_TRUE(agents->initialize_agents(model));
    LogCapture log;
    // Two different refusals with the same result: "correction" is known but switched off, while
    // "ghost" has no agent object at all. Only the log tells them apart.
    EXPECT_EQ(processor->process_text("text", "correction", model), std::nullopt);
    EXPECT_EQ(processor->process_text("text", "ghost", model), std::nullopt);
    EXPECT_TRUE(processor_log(log, "ERROR", "Agent correction is disabled"));
    EXPECT_TRUE(processor_log(
        log, "ERROR", "Agent instance not found for ghost. Make sure agents are initialized."));
    // The count covers the server's whole lifetime, so this also shows that setting up the models
    // and agents sends no request.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentsTest, AnswersAreTrimmedAndMayBecomeEmpty) {
    start();
    // Emptiness is judged before trimming. Empty content counts as a failure and gives nullopt,
    // while " \n\t " passes as content and is then trimmed to an empty string. Trimming also
    // covers the ideographic space U+3000, not just ASCII blanks.
    const struct {
        const char* name;
        ChatReply reply;
        std::optional<std::string> result;
    } cases[] = {
        {"surrounding white space", ChatReply::text("\n\t Bonjour \u3000"), "Bonjour"},
        {"only white space", ChatReply::text(" \n\t "), ""},
        {"empty content", ChatReply::text(""), std::nullopt},
        {"HTTP error", ChatReply::http_error(500, "overloaded"), std::nullopt},
        {"malformed JSON", ChatReply::raw(200, "{oops"), std::nullopt},
        {"dropped connection", ChatReply::drop(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        // Comparing the optionals keeps an empty answer distinct from no answer.
        EXPECT_EQ(processor->process_text("Hallo", "translation", model), c.result);
    }
    EXPECT_EQ(server.request_count(), std::size(cases));  // one request each: no retries
}

TEST_F(AgentsTest, FailuresAreLoggedInTheirCategory) {
    start();
    LogCapture log;
    // An HTTP failure is logged under NETWORK with status, address and body, while empty content
    // and a missing model are logged under AI.
    server.enqueue(ChatReply::http_error(401, "bad key"));
    EXPECT_EQ(processor->process_text("x", "translation", model), std::nullopt);
    server.enqueue(ChatReply::text(""));
    EXPECT_EQ(processor->process_text("x", "translation", model), std::nullopt);
    // No reply is queued for this call, as a null model gives nothing to send a request through.
    EXPECT_EQ(processor->process_text("x", "translation", nullptr), std::nullopt);

    const std::string url = server.base_url() + "/v1/chat/completions";
    EXPECT_TRUE(log.has("NETWORK", "text_processor", "ERROR",
                        "Model call failed for translation: HTTP 401 from " + url + ": bad key"));
    EXPECT_TRUE(processor_log(log, "ERROR", "Model returned no content for translation"));
    EXPECT_TRUE(processor_log(log, "ERROR", "Model not available"));
}

TEST_F(AgentsTest, ProcessingLogShowsAtMostFiftyCharacters) {
    start();
    // Fifty Han characters, then ten ASCII letters. Each Han character takes three bytes in UTF-8,
    // so the first 50 characters are 150 bytes, which is what substr(0, 150) below cuts out. A
    // limit counted in bytes would end at byte 50, inside the 17th character, and leave broken
    // text in the log.
    const std::string long_text =
        "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"
        "一二三四五六七八九十ABCDEFGHIJ";  // 60 code points
    LogCapture log;
    // The results are ignored, since only the log lines matter here.
    processor->process_text("Hi", "translation", model);
    processor->process_text(long_text, "translation", model);
    // The dots are added even when nothing was cut off.
    EXPECT_TRUE(processor_log(log, "INFO", "Processing text with translation: Hi..."));
    EXPECT_TRUE(processor_log(
        log, "INFO", "Processing text with translation: " + long_text.substr(0, 150) + "..."));
    EXPECT_TRUE(
        log.contains("[PERF] text_processor - INFO - Text Processing (translation) completed"));
}

TEST_F(AgentsTest, OtherAgentsRunThroughTheirAgentObject) {
    start();
    // Adds the agent through the definitions instead of the settings. This has to happen before
    // initialize_agents, which builds the objects from them.
    agents->agent_business().update_agent_definition(
        "summary", AgentDefinition{.name = "summary", .prompt = "Summarize in one line."});
    ASSERT_TRUE(agents->initialize_agents(model));
    ASSERT_TRUE(agents->is_agent_available("summary"));
    LogCapture log;
    server.enqueue(ChatReply::text(" Short. "));
    server.enqueue(ChatReply::http_error(503, "down"));

    EXPECT_EQ(processor->process_text("A long story.", "summary", model), "Short.");
    EXPECT_EQ(last_messages(), nlohmann::ordered_json::parse(
                                   R"([{"role":"system","content":"Summarize in one line."},
                                       {"role":"user","content":"A long story."}])"));
    EXPECT_EQ(processor->process_text("again", "summary", model), std::nullopt);

    // Four dots: the trimmed answer "Short." ends in one and the log adds three.
    EXPECT_TRUE(processor_log(log, "INFO", "Agent instance processing completed: Short...."));
    // The agent object's path logs an HTTP failure under AI, where the default agents' path uses
    // NETWORK. Only the start of the line is checked, up to the address.
    EXPECT_TRUE(
        log.contains("[AI] text_processor - ERROR - Agent instance processing error for "
                     "summary: HTTP 503 from "));
}

}  // namespace
}  // namespace dorvella
