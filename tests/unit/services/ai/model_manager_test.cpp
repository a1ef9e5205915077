// The model table, the instance registry and the current model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "scoped_env/scoped_env.h"
#include "services/ai/model_manager.h"
#include "services/auth/credential_manager.h"
#include "test_settings/test_settings.h"

namespace dorvella {
namespace {

using testing::gateway_toml;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TestSettings;

// The tests only compare this address as a string; none of them sends a chat request, so nothing
// has to listen there.
const std::string kGateway = "http://127.0.0.1:9/gw";
// The order matters as much as the ids: the first one is the expected current model when nothing
// is configured, and tests index the registry by position, such as 2 for gpt-4o-mini.
const std::vector<std::string> kDefaultIds = {"deepseek-chat", "deepseek-reasoner", "gpt-4o-mini",
                                              "qwen-2.5-72b"};

// A record of the model manager, category AI.
bool logged(LogCapture& log, std::string_view level, std::string_view message) {
    return log.has("AI", "model_manager", level, message);
}

// Ids come out in the table's own iteration order and are not sorted, so comparing the result
// checks the order of the models as well as their presence.
std::vector<std::string> ids_of(const ValueMap& table) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : table) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> ids_of(const ModelRegistry& registry) {
    std::vector<std::string> ids;
    for (const auto& [id, instance] : registry) {
        ids.push_back(id);
    }
    return ids;
}

// Settings, credential resolution and a model manager over them.
struct Models {
    explicit Models(const std::string& toml) : settings(toml) {}
    // Members are built in the order of their declaration and each one uses those above it:
    // credentials read the settings, and the manager takes both. Reordering them would hand out
    // references to objects that do not exist yet.
    TestSettings settings;
    CredentialManager credentials{settings.config()};
    ModelManager manager{settings.config(), credentials};
};

class ModelManagerTest : public ::testing::Test {
protected:
    // Clears OPENAI_MODEL for each test, since a value in the developer's environment would take
    // part in choosing the current model and change the expected results.
    ScopedEnv no_model_env{"OPENAI_MODEL", std::nullopt};
};

// The sources are tried in the order llm, ai_services, built-in defaults, and the first non-empty
// one is used whole. They are not merged: with m1 under llm and m2 under ai_services, only m1 is
// listed. The zeta and alpha case also shows that models keep the order of the settings text
// instead of being sorted.
TEST_F(ModelManagerTest, TableComesFromTheFirstNonEmptySource) {
    const struct {
        const char* name;
        std::string toml;
        std::vector<std::string> ids;
    } cases[] = {
        {"defaults", "", kDefaultIds},
        {"llm table",
         R"(
[llm.available_models.m1]
name = "M1"
provider = "OpenAI"
[ai_services.available_models.m2]
name = "M2"
)",
         {"m1"}},
        {"empty llm table falls through",
         R"(
[llm]
available_models = {}
[ai_services.available_models.zeta]
name = "Z"
[ai_services.available_models.alpha]
name = "A"
)",
         {"zeta", "alpha"}},
        {"both empty gives defaults", R"(
[llm]
available_models = {}
[ai_services]
available_models = {}
)",
         kDefaultIds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the manager is built, so that a record written during construction is
        // caught too.
        LogCapture log;
        Models m(c.toml);
        EXPECT_EQ(ids_of(m.manager.available_models()), c.ids);
        // Before initialize_models runs there is only the table of available models: the registry
        // of instances is empty and no current model is chosen.
        EXPECT_TRUE(m.manager.models().empty());
        EXPECT_EQ(m.manager.current_model(), std::nullopt);
        EXPECT_TRUE(
            logged(log, "INFO", "Loaded " + std::to_string(c.ids.size()) + " available models"));
    }
}

TEST_F(ModelManagerTest, DefaultTableHasTheDocumentedEntries) {
    const ValueMap table = ModelManager::default_model_table();
    EXPECT_EQ(ids_of(table), kDefaultIds);
    // Whole entries are compared, so an added, missing or reworded field fails the test.
    EXPECT_EQ(
        *table.find("deepseek-reasoner"),
        Value(ValueMap{
            {"name", "DeepSeek Reasoner"},
            {"provider", "DeepSeek"},
            {"description", "DeepSeek model optimized for complex reasoning and multi-step tasks"},
            {"category", "reasoning"}}));
    EXPECT_EQ(*table.find("qwen-2.5-72b"),
              Value(ValueMap{{"name", "Qwen 2.5 72B"},
                             {"provider", "Qwen"},
                             {"description", "Qwen's large language model"},
                             {"category", "chat"}}));
}

// With no key configured, initialisation reports failure by returning false, and asking for the
// current instance yields null instead of throwing.
TEST_F(ModelManagerTest, WithoutCredentialsNothingIsInitialized) {
    Models m("");
    LogCapture log;
    EXPECT_FALSE(m.manager.initialize_models());
    EXPECT_TRUE(m.manager.models().empty());
    EXPECT_EQ(m.manager.get_current_model_instance(), nullptr);
    EXPECT_TRUE(logged(log, "ERROR", "No API credentials available"));
}

// One gateway key serves the models of all three providers in the default table, so none of the
// four is skipped for lack of its own provider's key.
TEST_F(ModelManagerTest, GatewayKeyGivesEveryDefaultModelAnInstance) {
    Models m(gateway_toml(kGateway));
    LogCapture log;
    ASSERT_TRUE(m.manager.initialize_models());

    const ModelRegistry registry = m.manager.models();
    EXPECT_EQ(ids_of(registry), kDefaultIds);
    for (const auto& [id, instance] : registry) {
        SCOPED_TRACE(id);
        EXPECT_EQ(instance->model_id(), id);
        EXPECT_EQ(instance->base_url(), kGateway);
        // Both deepseek ids get the deepseek kind; gpt-4o-mini and qwen-2.5-72b get the general
        // one.
        EXPECT_EQ(instance->kind(), id.starts_with("deepseek") ? "deepseek" : "openai_compatible");
    }
    EXPECT_EQ(m.manager.current_model(), "deepseek-chat");
    // This compares pointers: the current instance is the very object held in the first registry
    // entry, not a second one built for the same id.
    EXPECT_EQ(m.manager.get_current_model_instance(), registry.front().second);

    EXPECT_TRUE(logged(
        log, "INFO",
        "Deepseek model initialized: deepseek-chat (DeepSeek Chat) via gateway at " + kGateway));
    EXPECT_TRUE(
        logged(log, "INFO",
               "Openai model initialized: gpt-4o-mini (GPT-4o Mini) via gateway at " + kGateway));
    EXPECT_TRUE(logged(log, "INFO", "Initialized 4 models successfully"));
    EXPECT_TRUE(logged(log, "INFO", "Current model set to: deepseek-chat"));
}

// The current model is chosen from the table, not from the registry. With only an OpenAI key,
// deepseek-chat is still current although it was skipped for lack of credentials, so its instance
// is null until a switch to a model that has one. Callers must therefore check for null even after
// a successful initialisation. The key is written with spaces around it, which does not stop it
// from being used.
TEST_F(ModelManagerTest, OnlyAnOpenAIKeyLeavesTheDefaultCurrentModelWithoutInstance) {
    Models m("[providers.openai]\napi_key = \"  sk-openai  \"\n");
    LogCapture log;
    ASSERT_TRUE(m.manager.initialize_models());

    EXPECT_EQ(ids_of(m.manager.models()), std::vector<std::string>{"gpt-4o-mini"});
    EXPECT_EQ(m.manager.models()[0].second->base_url(), "https://api.openai.com/v1");
    EXPECT_EQ(m.manager.current_model(), "deepseek-chat");
    EXPECT_EQ(m.manager.get_current_model_instance(), nullptr);

    ASSERT_TRUE(m.manager.switch_model("gpt-4o-mini"));
    ASSERT_NE(m.manager.get_current_model_instance(), nullptr);
    EXPECT_EQ(m.manager.get_current_model_instance()->model_id(), "gpt-4o-mini");

    EXPECT_TRUE(
        logged(log, "WARNING", "No credentials available for deepseek, skipping deepseek-chat"));
    EXPECT_TRUE(logged(log, "WARNING", "No credentials available for qwen, skipping qwen-2.5-72b"));
    EXPECT_TRUE(logged(log, "INFO",
                       "Openai model initialized: gpt-4o-mini (GPT-4o Mini) via provider at "
                       "https://api.openai.com/v1"));
}

TEST_F(ModelManagerTest, CurrentModelFollowsTheSettingsChain) {
    // Each case sets one source, some with a competing one. A non-empty ai_services.current_model
    // or llm.config.model wins over OPENAI_MODEL, and an empty string counts as not set: with
    // current_model = "" the search goes on to llm.current_model or to the environment.
    const struct {
        const char* name;
        std::string toml;  // continues the [ai_services] table of the gateway
        std::optional<std::string> env;
        std::string current;
        std::optional<std::string> not_available_log;
    } cases[] = {
        {"nothing configured", "", std::nullopt, "deepseek-chat", std::nullopt},
        {"ai_services.current_model", "current_model = \"qwen-2.5-72b\"\n", "gpt-4o-mini",
         "qwen-2.5-72b", std::nullopt},
        {"llm.current_model", "current_model = \"\"\n[llm]\ncurrent_model = \"gpt-4o-mini\"\n",
         std::nullopt, "gpt-4o-mini", std::nullopt},
        {"llm.config.model", "[llm.config]\nmodel = \"deepseek-reasoner\"\n", "gpt-4o-mini",
         "deepseek-reasoner", std::nullopt},
        {"OPENAI_MODEL", "current_model = \"\"\n", "gpt-4o-mini", "gpt-4o-mini", std::nullopt},
        {"providers.deepseek.model",
         "[ai_services.providers.deepseek]\nmodel = \"deepseek-reasoner\"\n", std::nullopt,
         "deepseek-reasoner", std::nullopt},
        {"unknown id falls back to the first table id", "current_model = \"gpt-5\"\n", std::nullopt,
         "deepseek-chat", "Configured model 'gpt-5' not available, using 'deepseek-chat'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the fixture's cleared variable for one pass of the loop. It stands before
        // Models so that it is in force both while the settings load and while the model is
        // chosen.
        ScopedEnv env("OPENAI_MODEL", c.env);
        Models m(gateway_toml(kGateway) + c.toml);
        LogCapture log;
        ASSERT_TRUE(m.manager.initialize_models());
        EXPECT_EQ(m.manager.current_model(), c.current);
        EXPECT_TRUE(logged(log, "INFO", "Current model set to: " + c.current));
        if (c.not_available_log) {
            EXPECT_TRUE(logged(log, "INFO", *c.not_available_log));
        } else {
            // Without this check, a case that expects deepseek-chat could pass through the
            // fallback for an unknown id instead of the normal choice.
            EXPECT_FALSE(log.contains("not available, using"));
        }
    }
}

// Nothing is configured here, so the usual choice would be deepseek-chat, which this table lacks.
// The first table entry is taken without the "not available" record, which is kept for an id that
// somebody configured, such as gpt-5 in the test above.
TEST_F(ModelManagerTest, TableWithoutTheFallbackIdMakesItsFirstModelCurrentQuietly) {
    Models m(gateway_toml(kGateway) + R"(
[llm.available_models.first-model]
name = "First"
provider = "OpenAI"
[llm.available_models.second-model]
name = "Second"
provider = "OpenAI"
)");
    LogCapture log;
    ASSERT_TRUE(m.manager.initialize_models());
    EXPECT_EQ(m.manager.current_model(), "first-model");
    EXPECT_FALSE(log.contains("not available, using"));
}

TEST_F(ModelManagerTest, EntryWithoutNameIsRegisteredButCannotBeSwitchedTo) {
    Models m(gateway_toml(kGateway) + R"(
[llm.available_models.named]
name = "Named"
provider = "OpenAI"
[llm.available_models.nameless]
provider = "OpenAI"
)");
    LogCapture log;
    ASSERT_TRUE(m.manager.initialize_models());
    // The instance is in the registry even though an error is logged for the same id, so that
    // record does not mean the model is absent. Switching needs the name as well, so it fails and
    // leaves the current model alone.
    EXPECT_TRUE(m.manager.is_model_initialized("nameless"));
    EXPECT_FALSE(m.manager.switch_model("nameless"));
    EXPECT_EQ(m.manager.current_model(), "named");

    EXPECT_TRUE(
        logged(log, "ERROR", "Failed to initialize model nameless: model entry has no 'name'"));
    EXPECT_TRUE(
        logged(log, "ERROR", "Failed to switch model to nameless: model entry has no 'name'"));
}

// Two different refusals: gpt-5 is not in the table, while qwen-2.5-72b is in the table but has no
// instance because only an OpenAI key is set. Both leave the current model as it was.
TEST_F(ModelManagerTest, SwitchRefusesModelsOutsideTheTableOrRegistry) {
    Models m("[providers.openai]\napi_key = \"sk-openai\"\n");
    ASSERT_TRUE(m.manager.initialize_models());
    // Capturing starts after initialisation, so the records checked below come from the switches
    // alone.
    LogCapture log;

    EXPECT_FALSE(m.manager.switch_model("gpt-5"));
    EXPECT_FALSE(m.manager.switch_model("qwen-2.5-72b"));
    EXPECT_EQ(m.manager.current_model(), "deepseek-chat");
    // The model being left has no instance itself; only the target of a switch needs one.
    EXPECT_TRUE(m.manager.switch_model("gpt-4o-mini"));

    EXPECT_TRUE(logged(log, "INFO", "Starting model switch from deepseek-chat to gpt-5"));
    EXPECT_TRUE(logged(log, "ERROR", "Model not supported: gpt-5"));
    EXPECT_TRUE(logged(log, "ERROR",
                       "Available models (first 5): deepseek-chat, deepseek-reasoner, "
                       "gpt-4o-mini, qwen-2.5-72b"));
    EXPECT_TRUE(logged(log, "ERROR", "Model not initialized: qwen-2.5-72b"));
    EXPECT_TRUE(logged(log, "ERROR", "Initialized models (first 5): gpt-4o-mini"));
    EXPECT_TRUE(logged(log, "INFO", "Successfully switched to model: gpt-4o-mini (GPT-4o Mini)"));
}

TEST_F(ModelManagerTest, ReinitializingReplacesButNeverEmptiesTheRegistry) {
    Models m(gateway_toml(kGateway));
    ASSERT_TRUE(m.manager.initialize_models());
    // A copy of the registry taken before the second run, so that instances can be compared by
    // pointer afterwards.
    const ModelRegistry before = m.manager.models();

    // The gateway goes away and an OpenAI key arrives.
    ASSERT_TRUE(m.settings.config().set("ai_services.ai_gateway_api_key", ""));
    ASSERT_TRUE(m.settings.config().set("providers.openai.api_key", "sk-openai"));
    ASSERT_TRUE(m.manager.initialize_models());

    const ModelRegistry after = m.manager.models();
    // Only gpt-4o-mini has credentials in the second run. All four ids are still there because new
    // instances are put over the old registry; clearing it first would leave one.
    EXPECT_EQ(ids_of(after), kDefaultIds);
    EXPECT_EQ(after[0].second, before[0].second);  // deepseek-chat kept from the first call
    EXPECT_NE(after[2].second, before[2].second);  // gpt-4o-mini replaced
    EXPECT_EQ(after[2].second->base_url(), "https://api.openai.com/v1");
}

TEST_F(ModelManagerTest, FindsProviderModelsWithoutRegardToCase) {
    Models m("");
    // The table spells this provider "DeepSeek". The lookup needs no credentials or instances, as
    // nothing has been initialised here.
    EXPECT_EQ(m.manager.find_provider_models("deepseek"),
              (std::vector<std::string>{"deepseek-chat", "deepseek-reasoner"}));
    EXPECT_EQ(m.manager.find_provider_models("OPENAI"), std::vector<std::string>{"gpt-4o-mini"});
    EXPECT_TRUE(m.manager.find_provider_models("mistral").empty());
    EXPECT_TRUE(m.manager.is_model_available("qwen-2.5-72b"));
    // Ids must match in full; the start of one is not enough.
    EXPECT_FALSE(m.manager.is_model_available("qwen"));
    // Available means listed in the table, initialised means having an instance, so a model can be
    // the first without the second.
    EXPECT_FALSE(m.manager.is_model_initialized("qwen-2.5-72b"));
}

// Either the provider "deepseek" or a deepseek id is enough for the deepseek kind: "custom" gets
// it by provider, "deepseek-v3" by id. The provider is compared with regard to case here, unlike
// in find_provider_models, so "ds-chat" with "DeepSeek" matches neither way and gets the general
// kind.
TEST_F(ModelManagerTest, CreatesTheChatModelKindByProviderOrId) {
    const struct {
        const char* model_id;
        const char* provider;
        const char* kind;
    } cases[] = {
        {"deepseek-chat", "deepseek", "deepseek"},
        {"custom", "deepseek", "deepseek"},
        {"deepseek-v3", "DeepSeek", "deepseek"},
        {"ds-chat", "DeepSeek", "openai_compatible"},
        {"gpt-4o-mini", "openai", "openai_compatible"},
        {"qwen-2.5-72b", "", "openai_compatible"},
    };
    Models m("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model_id);
        const auto instance =
            m.manager._create_model_instance(c.model_id, {}, c.provider, kGateway, "k");
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->kind(), c.kind);
        EXPECT_EQ(instance->model_id(), c.model_id);
        EXPECT_EQ(instance->base_url(), kGateway);
    }
}

// A failed creation returns null and logs the reason. Both keys contain the word "secret", in the
// second one after the line break, so even a partly logged key would be found.
TEST_F(ModelManagerTest, FailedCreationIsLoggedWithoutTheKey) {
    Models m("");
    LogCapture log;
    EXPECT_EQ(m.manager._create_model_instance("m", {}, "openai", "", "sk-secret"), nullptr);
    EXPECT_EQ(m.manager._create_model_instance("m", {}, "openai", kGateway, "sk\nsecret"), nullptr);
    EXPECT_TRUE(
        logged(log, "ERROR", "Failed to create openai model instance: Base address is empty"));
    EXPECT_TRUE(logged(log, "ERROR",
                       "Failed to create openai model instance: API key contains line breaks or "
                       "control characters"));
    EXPECT_FALSE(log.contains("secret"));
}

TEST_F(ModelManagerTest, UpdateSettingsSwitchesAndReinitializes) {
    Models m(gateway_toml(kGateway));
    ASSERT_TRUE(m.manager.initialize_models());
    LogCapture log;

    EXPECT_TRUE(m.manager.update_settings(
        ValueMap{{"ai_services", ValueMap{{"current_model", "qwen-2.5-72b"}}}}));
    EXPECT_EQ(m.manager.current_model(), "qwen-2.5-72b");

    // The same model again: nothing to do.
    EXPECT_TRUE(
        m.manager.update_settings(ValueMap{{"llm", ValueMap{{"current_model", "qwen-2.5-72b"}}}}));

    // An unknown id makes the update return false, and the model in use stays current.
    EXPECT_FALSE(m.manager.update_settings(
        ValueMap{{"llm", ValueMap{{"config", ValueMap{{"model", "gpt-9"}}}}}}));
    EXPECT_EQ(m.manager.current_model(), "qwen-2.5-72b");

    // Provider settings re-run the initialisation, which chooses the current model afresh.
    EXPECT_TRUE(m.manager.update_settings(
        ValueMap{{"ai_services",
                  ValueMap{{"providers",
                            ValueMap{{"deepseek", ValueMap{{"model", "deepseek-reasoner"}}}}}}}}));
    // The models passed in the updates are not stored as settings: otherwise qwen-2.5-72b or
    // deepseek-reasoner would be chosen here. The fresh choice sees only the gateway settings, so
    // the earlier switch is lost and the default returns.
    EXPECT_EQ(m.manager.current_model(), "deepseek-chat");

    EXPECT_TRUE(logged(log, "INFO", "Switching model from deepseek-chat to qwen-2.5-72b"));
    // Asking for the model already in use must not go through a switch, which the missing record
    // proves.
    EXPECT_EQ(log.count("AI", "model_manager", "INFO",
                        "Switching model from qwen-2.5-72b to qwen-2.5-72b"),
              0);
    EXPECT_TRUE(logged(log, "ERROR", "Failed to switch to model gpt-9"));
    EXPECT_TRUE(logged(log, "INFO", "Provider settings updated"));
}

TEST_F(ModelManagerTest, UpdateSettingsFailsWhenReinitializationFails) {
    Models m("");
    LogCapture log;
    // The providers map has one entry, openai, and that counts as a change even though the entry
    // itself is empty. The models are initialised again, which fails without credentials and makes
    // the update fail.
    EXPECT_FALSE(m.manager.update_settings(
        ValueMap{{"ai_services", ValueMap{{"providers", ValueMap{{"openai", ValueMap{}}}}}}}));
    // An empty providers map does not count as a change.
    EXPECT_TRUE(
        m.manager.update_settings(ValueMap{{"ai_services", ValueMap{{"providers", ValueMap{}}}}}));
    EXPECT_TRUE(logged(log, "ERROR", "Failed to reinitialize models with new provider settings"));
    // The single record belongs to the first call, which failed: it says that new provider
    // settings were received, not that the models were initialised with them.
    EXPECT_EQ(log.count("AI", "model_manager", "INFO", "Provider settings updated"), 1);
}

}  // namespace
}  // namespace dorvella
