/*
 * Checks which credentials a provider is given: its own key first, then the gateway of a login,
 * then the configured gateway, and otherwise none. Tests write a settings file into a temporary
 * folder, open it with a ConfigManager and hand that to a CredentialManager, with a login manager
 * where one is needed. A login takes two steps in fixed order, login() and then handle_callback().
 * The results are compared as whole values or through the captured log lines, and later tests
 * change settings or login under a living CredentialManager to see that its answers follow.
 */
#include "services/auth/credential_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "auth_test_support.h"
#include "config/config_manager.h"
#include "log_capture.h"
#include "services/auth/simple_auth_manager.h"

namespace dorvella {
namespace {

using testing::AuthEnvironment;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::write_file;

constexpr const char* kLogger = "credential_manager";
constexpr const char* kDeepSeek = "https://api.deepseek.com";
constexpr const char* kOpenAI = "https://api.openai.com/v1";
constexpr const char* kQwen = "https://dashscope.aliyuncs.com/compatible-mode/v1";
// Differs from the configured gateway address used in the cases, so an expected value tells which
// of the two gateways answered.
constexpr const char* kLoginGateway = "https://gw.test/v1";
constexpr const char* kLoginKey = "sk-login";

// Settings in a private folder, and a login manager that can be logged in.
class CredentialManagerTest : public ::testing::Test {
protected:
    // Tests start from empty settings; those that need others replace this object.
    void SetUp() override { config_ = make_config(""); }

    std::unique_ptr<ConfigManager> make_config(const std::string& settings) {
        // The counter gives each call a folder of its own, config1 from SetUp() and then config2,
        // config3 and so on, so no configuration sees the settings of an earlier one.
        const auto dir = env_.root() / ("config" + std::to_string(++configs_));
        write_file(dir / "settings.toml", settings);
        return std::make_unique<ConfigManager>(dir, env_.protection());
    }

    // Returns shared ownership, since the credential manager and the test may both hold the login
    // manager. The checks are non-fatal because the function returns a value.
    std::shared_ptr<SimpleAuthManager> logged_in_manager() {
        auto manager = std::shared_ptr<SimpleAuthManager>(env_.make_manager());
        EXPECT_TRUE(manager->login());
        EXPECT_TRUE(manager->handle_callback(kLoginKey, "alice"));
        return manager;
    }

    // Declared first and so destroyed last: the configuration lives in this folder and uses its
    // protection object.
    AuthEnvironment env_;
    // Holds for the whole test, so a login is served by kLoginGateway unless a test overrides the
    // variable.
    ScopedEnv gateway_env_{"AI_GATEWAY_URL", std::string(kLoginGateway)};
    int configs_ = 0;
    std::unique_ptr<ConfigManager> config_;
};

SourcedCredentials sourced(std::optional<std::string> url, std::optional<std::string> key,
                           std::string source) {
    return {std::move(url), std::move(key), std::move(source)};
}

TEST_F(CredentialManagerTest, BestCredentialsFollowTheirPriority) {
    const std::string gateway =
        "[ai_services]\n"
        "ai_gateway_url = \"http://cfg-gw/v1\"\n"
        "ai_gateway_api_key = \"  cfg-key  \"\n";
    struct Case {
        const char* name;
        std::string settings;
        bool logged_in;
        std::optional<std::string> gateway_env;  // AI_GATEWAY_URL while logged in
        const char* provider;
        SourcedCredentials expected;
    };
    const Case cases[] = {
        {"provider key wins for its provider", "[providers.deepseek]\napi_key = \"ds-key\"\n", true,
         kLoginGateway, "deepseek", sourced(kDeepSeek, "ds-key", "provider")},
        {"login serves a provider without key", "[providers.deepseek]\napi_key = \"ds-key\"\n",
         true, kLoginGateway, "openai", sourced(kLoginGateway, kLoginKey, "gateway")},
        {"login before configured gateway", gateway, true, kLoginGateway, "qwen",
         sourced(kLoginGateway, kLoginKey, "gateway")},
        {"configured gateway, trimmed", gateway, false, kLoginGateway, "qwen",
         sourced("http://cfg-gw/v1", "cfg-key", "gateway")},
        {"login without gateway address falls back", gateway, true, "", "qwen",
         sourced("http://cfg-gw/v1", "cfg-key", "gateway")},
        {"login with the default gateway address", "", true, std::nullopt, "qwen",
         sourced("http://localhost:3000/v1", kLoginKey, "gateway")},
        {"blank provider key", "[providers.openai]\napi_key = \"   \"\n", false, kLoginGateway,
         "openai", sourced(std::nullopt, std::nullopt, "none")},
        {"provider case ignored", "[providers.openai]\napi_key = \"oa-key\"\n", false,
         kLoginGateway, "OpenAI", sourced(kOpenAI, "oa-key", "provider")},
        {"provider key trimmed", "[providers.qwen]\napi_key = \"\\t qw-key \\u3000\"\n", false,
         kLoginGateway, "qwen", sourced(kQwen, "qw-key", "provider")},
        {"numeric key as text", "[providers.deepseek]\napi_key = 12345\n", false, kLoginGateway,
         "deepseek", sourced(kDeepSeek, "12345", "provider")},
        {"provider outside the table", "[providers.mistral]\napi_key = \"m-key\"\n", false,
         kLoginGateway, "mistral", sourced(std::nullopt, std::nullopt, "none")},
        {"gateway key without address", "[ai_services]\nai_gateway_api_key = \"cfg-key\"\n", false,
         kLoginGateway, "deepseek", sourced(std::nullopt, std::nullopt, "none")},
        {"gateway address without key", "[ai_services]\nai_gateway_url = \"http://cfg-gw/v1\"\n",
         false, kLoginGateway, "deepseek", sourced(std::nullopt, std::nullopt, "none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment per row, separate from the fixture's, keeps a stored session or
        // settings file from reaching the next row.
        AuthEnvironment env;
        write_file(env.root() / "config" / "settings.toml", c.settings);
        ConfigManager config(env.root() / "config", env.protection());
        // Stays null for rows without a login, which the credential manager accepts.
        std::shared_ptr<SimpleAuthManager> auth;
        if (c.logged_in) {
            auth = env.make_manager();
            ASSERT_TRUE(auth->login());
            ASSERT_TRUE(auth->handle_callback(kLoginKey, "alice"));
        }
        // Takes effect after the login has finished, so the expected results hold only if the
        // address is read at lookup time and not remembered from the login. It ends with the
        // iteration.
        ScopedEnv gateway_env("AI_GATEWAY_URL", c.gateway_env);
        CredentialManager credentials(config, auth);
        EXPECT_EQ(credentials.get_best_credentials(c.provider), c.expected);
        // Validation must agree with the lookup: it succeeds exactly when a key is expected,
        // whichever source supplies it.
        EXPECT_EQ(credentials.validate_provider_credentials(c.provider),
                  c.expected.api_key.has_value());
    }
}

TEST_F(CredentialManagerTest, EachSourceIsLogged) {
    // deepseek has a key of its own while openai has to fall through to the gateway, so one
    // configuration reaches two of the sources.
    config_ = make_config(
        "[ai_services]\nai_gateway_url = \"http://cfg-gw/v1\"\nai_gateway_api_key = \"cfg-key\"\n"
        "[providers.deepseek]\napi_key = \"ds-key\"\n");
    CredentialManager credentials(*config_);
    {
        // Each capture has its own block, so a line logged by an earlier step cannot satisfy a
        // later check.
        LogCapture logs;
        credentials.get_best_credentials("deepseek");
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Using config credentials for deepseek"));
    }
    {
        LogCapture logs;
        credentials.get_best_credentials("OpenAI");
        // The log repeats the name as the caller wrote it, although the lookup itself ignores
        // case.
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "No provider credentials for OpenAI"));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Using config gateway credentials"));
    }
    // The configured gateway is still there, so the message below also shows that the login comes
    // before it.
    credentials.set_auth_manager(logged_in_manager());
    {
        LogCapture logs;
        credentials.get_gateway_credentials();
        EXPECT_TRUE(
            logs.has("SECURITY", kLogger, "INFO", "Using authenticated gateway credentials"));
    }
    // Kept in a named variable because the manager below is built on a reference to it. The
    // settings do hold a key, but mistral is outside the provider table, so it counts as having
    // none.
    const auto mistral_config = make_config("[providers.mistral]\napi_key = \"m-key\"\n");
    CredentialManager bare(*mistral_config);
    {
        LogCapture logs;
        // This single call must leave all three lines below: the provider miss, the gateway miss
        // and the final warning.
        EXPECT_EQ(bare.get_best_credentials("mistral"),
                  sourced(std::nullopt, std::nullopt, "none"));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "No provider credentials for mistral"));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "No gateway credentials available"));
        EXPECT_TRUE(
            logs.has("SECURITY", kLogger, "WARNING", "No credentials available for mistral"));
    }
}

TEST_F(CredentialManagerTest, MissingCredentialsAreDescribed) {
    const std::string gateway_missing = "Global gateway credentials not configured";
    struct Case {
        const char* name;
        std::string settings;
        bool logged_in;
        ValueMap expected;
    };
    // A part with nothing missing is left out of the map and not given as empty text. A usable
    // gateway, configured or from a login, empties the map even without provider keys, because it
    // can serve the providers in their place.
    const Case cases[] = {
        {"nothing at all",
         "",
         false,
         {{"gateway", gateway_missing},
          {"providers", "Missing provider credentials: deepseek, openai, qwen"}}},
        {"two provider keys",
         "[providers.deepseek]\napi_key = \"d\"\n[providers.qwen]\napi_key = \"q\"\n",
         false,
         {{"gateway", gateway_missing}, {"providers", "Missing provider credentials: openai"}}},
        {"all provider keys",
         "[providers.deepseek]\napi_key = \"d\"\n[providers.openai]\napi_key = \"o\"\n"
         "[providers.qwen]\napi_key = \"q\"\n",
         false,
         {{"gateway", gateway_missing}}},
        {"configured gateway",
         "[ai_services]\nai_gateway_url = \"http://g\"\nai_gateway_api_key = \"k\"\n",
         false,
         {}},
        {"logged in", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the credential manager so that it is destroyed after it.
        auto config = make_config(c.settings);
        CredentialManager credentials(*config, c.logged_in ? logged_in_manager() : nullptr);
        EXPECT_EQ(credentials.get_missing_credentials_info(), c.expected);
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address. Only the first row has no credentials at all, while one provider key is enough
        // for a yes.
        EXPECT_EQ(credentials.has_any_credentials(), c.name != std::string("nothing at all"));
    }
}

TEST_F(CredentialManagerTest, AvailableProvidersAreListedInTableOrder) {
    config_ = make_config("[providers.openai]\napi_key = \"oa-key\"\n");
    CredentialManager credentials(*config_);
    // The entries give name, address, key and whether the provider can be used. A provider without
    // a key stays in the list with its own address and false.
    const ProviderConfigs without_gateway{
        {"deepseek", {"deepseek", kDeepSeek, std::nullopt, false}},
        {"openai", {"openai", kOpenAI, "oa-key", true}},
        {"qwen", {"qwen", kQwen, std::nullopt, false}},
    };
    EXPECT_EQ(credentials.get_available_providers(), without_gateway);

    credentials.set_auth_manager(logged_in_manager());
    // The login fills in only the providers without a key, and it replaces address and key
    // together so that the login's key is never paired with a provider's own address. openai keeps
    // its own pair.
    const ProviderConfigs with_login{
        {"deepseek", {"deepseek", kLoginGateway, kLoginKey, true}},
        {"openai", {"openai", kOpenAI, "oa-key", true}},
        {"qwen", {"qwen", kLoginGateway, kLoginKey, true}},
    };
    EXPECT_EQ(credentials.get_available_providers(), with_login);
}

// One CredentialManager lives through the whole test, so each new answer has to come from reading
// settings and login again.
TEST_F(CredentialManagerTest, NothingIsCached) {
    auto auth = std::shared_ptr<SimpleAuthManager>(env_.make_manager());
    CredentialManager credentials(*config_, auth);
    EXPECT_EQ(credentials.get_best_credentials("openai").source, "none");

    // Changes the settings behind the manager's back, with no call to update_settings().
    ASSERT_TRUE(config_->set("providers.openai.api_key", "oa-new"));
    EXPECT_EQ(credentials.get_best_credentials("openai"), sourced(kOpenAI, "oa-new", "provider"));

    // Asked once before the login, so that the answer after it shows a change and an earlier
    // "none" would be noticed if it stuck.
    EXPECT_EQ(credentials.get_best_credentials("qwen").source, "none");
    ASSERT_TRUE(auth->login());
    ASSERT_TRUE(auth->handle_callback(kLoginKey, "alice"));
    EXPECT_EQ(credentials.get_best_credentials("qwen"),
              sourced(kLoginGateway, kLoginKey, "gateway"));
    // The reverse direction: the login's key must be gone at the next lookup.
    auth->logout();
    EXPECT_EQ(credentials.get_best_credentials("qwen").source, "none");
}

// The login manager is optional and may be set or cleared at any point between lookups. Settings
// are empty here, so the source switches between "none" and "gateway" with it alone.
TEST_F(CredentialManagerTest, LoginManagerCanBeReplaced) {
    CredentialManager credentials(*config_);
    EXPECT_EQ(credentials.auth_manager(), nullptr);
    EXPECT_EQ(credentials.get_best_credentials("qwen").source, "none");
    const auto auth = logged_in_manager();
    credentials.set_auth_manager(auth);
    EXPECT_EQ(credentials.auth_manager(), auth);
    EXPECT_EQ(credentials.get_best_credentials("qwen").source, "gateway");
    // Clearing affects only this CredentialManager; `auth` still holds a logged-in manager, yet
    // its key must no longer be offered.
    credentials.set_auth_manager(nullptr);
    EXPECT_EQ(credentials.get_best_credentials("qwen").source, "none");
}

TEST_F(CredentialManagerTest, SettingsUpdatesAreAcknowledged) {
    CredentialManager credentials(*config_);
    {
        LogCapture logs;
        // The presence of a "providers" entry is enough for the second message, even though the
        // table inside it is empty.
        EXPECT_TRUE(credentials.update_settings({{"providers", ValueMap{{"openai", ValueMap{}}}}}));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Credentials refreshed"));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Provider credentials updated"));
    }
    {
        LogCapture logs;
        // An update of another section is acknowledged as well, but must not claim that provider
        // credentials changed.
        EXPECT_TRUE(credentials.update_settings({{"ui", ValueMap{}}}));
        EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Credentials refreshed"));
        EXPECT_FALSE(logs.contains("Provider credentials updated"));
    }
}

TEST_F(CredentialManagerTest, ConstructionIsLogged) {
    // The capture has to exist before the manager, because the line is logged during construction.
    LogCapture logs;
    CredentialManager credentials(*config_);
    EXPECT_TRUE(logs.has("SECURITY", kLogger, "INFO", "Credential manager initialized"));
}

}  // namespace
}  // namespace dorvella
