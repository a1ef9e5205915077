/*
 * Writes a settings.toml into a temporary folder, loads it through a ConfigManager and compares
 * the validator's findings with the expected ones. URL tests go through issues_for, which builds
 * the file from one or two addresses and returns the issue list; start-up tests call
 * validate_startup_config and look at its result and its log. The AI_GATEWAY_URL environment
 * variable belongs to the whole process and is checked beside the file, so the fixture takes it
 * away before a test and puts it back afterwards.
 */
#include "config/config_validator.h"
#include "config/config_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "fake_data_protection.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::LogCapture;

class ConfigValidatorTest : public ::testing::Test {
protected:
    // The variable is checked too; each test starts without it.
    void SetUp() override {
        // The value is copied into a string before unsetenv, because the pointer from getenv may
        // no longer be valid once the environment changes.
        if (const char* old = std::getenv("AI_GATEWAY_URL")) {
            saved_env_ = old;
        }
        ::unsetenv("AI_GATEWAY_URL");
    }
    // Runs after a failed ASSERT as well, so a value set by a test does not leak into later tests
    // of the same process.
    void TearDown() override {
        if (saved_env_) {
            ::setenv("AI_GATEWAY_URL", saved_env_->c_str(), 1);
        } else {
            ::unsetenv("AI_GATEWAY_URL");
        }
    }
    // Empty optional means the variable was not set. That differs from set to an empty text, which
    // the validator reports as a warning.
    std::optional<std::string> saved_env_;

    // The file is written before the manager is built, since the tests use the manager without a
    // separate load step. A second call in one test overwrites the same settings.toml.
    std::unique_ptr<ConfigManager> settings(const std::string& content) {
        testing::write_file(dir / "settings.toml", content);
        return std::make_unique<ConfigManager>(dir.path(),
                                               std::make_shared<testing::FakeDataProtection>());
    }

    // The addresses go between TOML quotes without escaping, so they must not hold a quote or a
    // backslash. With an empty frontend the [auth] table is left out altogether.
    std::vector<ValidationIssue> issues_for(const std::string& gateway,
                                            const std::string& frontend = {}) {
        std::string content = "[ai_services]\nai_gateway_url = \"" + gateway + "\"\n";
        if (!frontend.empty()) {
            content += "[auth]\nfrontend_url = \"" + frontend + "\"\n";
        }
        // The temporary manager lives until the end of this full expression, long enough for the
        // check; the issues are returned by value.
        return ConfigValidator().validate_config_manager(*settings(content));
    }

    // googletest builds a new fixture object for each test, so this folder is shared only by the
    // settings() calls of one test.
    testing::TempDir dir;
};

// The message as an issue carries it. The log puts "WARNING - Configuration Warning: " in front,
// which the logging test adds itself.
const std::string HTTP_WARNING =
    "AI_GATEWAY_URL uses HTTP instead of HTTPS - data transmitted in plaintext";

TEST_F(ConfigValidatorTest, GatewayUrlChecks) {
    // The issues are compared as whole vectors, so their order counts as well as their text.
    struct Case {
        std::string url;
        std::vector<ValidationIssue> issues;
    };
    // A placeholder ends the checks: the REPLACE_WITH_URL row also has HTTP, a 10. address and
    // port 3389, yet gives one error. Otherwise findings add up in the order HTTP, internal
    // address, port. The rows pin the edges of the internal ranges: 172.16 and 172.31 are
    // reported, 172.15 and 172.32 are not; 100.127 is, 100.63 is not. The host is matched as text,
    // so 10.example-host.test counts as internal.
    const Case cases[] = {
        {"https://gateway.dorvella.test/v1", {}},
        {"http://localhost:3000/v1", {}},
        {"http://LOCALHOST:3000/v1", {}},
        {"HTTP://127.0.0.1:8080", {}},
        {"https://gw.test:8080/v1", {}},
        {"https://api.example.com/v1", {{"ERROR", "AI_GATEWAY_URL contains placeholder value"}}},
        {"http://10.0.0.1:3389/REPLACE_WITH_URL",
         {{"ERROR", "AI_GATEWAY_URL contains placeholder value"}}},
        {"http://gw.test/v1", {{"WARNING", HTTP_WARNING}}},
        {"http://100.100.1.1/v1",
         {{"WARNING", HTTP_WARNING},
          {"WARNING", "AI_GATEWAY_URL uses internal IP address: 100.100.1.1"}}},
        {"https://10.1.2.3", {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 10.1.2.3"}}},
        {"https://192.168.0.5",
         {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 192.168.0.5"}}},
        {"https://172.16.0.1",
         {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 172.16.0.1"}}},
        {"https://172.31.0.1",
         {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 172.31.0.1"}}},
        {"https://172.15.0.1", {}},
        {"https://172.32.0.1", {}},
        {"https://100.63.0.1", {}},
        {"https://100.127.0.1",
         {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 100.127.0.1"}}},
        {"https://10.example-host.test",
         {{"WARNING", "AI_GATEWAY_URL uses internal IP address: 10.example-host.test"}}},
        {"https://gw.test:3389/v1", {{"WARNING", "AI_GATEWAY_URL uses suspicious port: 3389"}}},
        {"https://gw.test:22", {{"WARNING", "AI_GATEWAY_URL uses suspicious port: 22"}}},
        {"https://gw.test:8080", {}},
        {"https://gw.test:http/v1",
         {{"ERROR",
           "Invalid AI_GATEWAY_URL format: Port could not be cast to integer value as 'http'"}}},
        {"http://10.0.0.2:99999/v1",
         {{"WARNING", HTTP_WARNING},
          {"WARNING", "AI_GATEWAY_URL uses internal IP address: 10.0.0.2"},
          {"ERROR", "Invalid AI_GATEWAY_URL format: Port out of range 0-65535"}}},
        {"https://[::1/v1", {{"ERROR", "Invalid AI_GATEWAY_URL format: Invalid IPv6 URL"}}},
        {"gw.test/v1", {}},                               // no scheme, no host
        {"http:/relative", {{"WARNING", HTTP_WARNING}}},  // no host counts as not loopback
    };
    for (const Case& c : cases) {
        EXPECT_EQ(issues_for(c.url), c.issues) << c.url;
    }
}

// AI_GATEWAY_URL takes the gateway address of a logged-in user, and the key goes there: it
// gets the setting's checks, named as the variable's.
TEST_F(ConfigValidatorTest, GatewayVariableGetsTheSameChecks) {
    // This address raises no issue of its own, so what the rows below expect comes from the
    // variable alone.
    const std::string setting = "https://gateway.dorvella.test/v1";
    const std::string VAR = "AI_GATEWAY_URL environment variable";
    struct Case {
        std::string url;
        std::vector<ValidationIssue> issues;
    };
    const Case cases[] = {
        {"https://other.dorvella.test/v1", {}},
        {"http://localhost:3000/v1", {}},
        {"https://api.example.com/v1", {{"ERROR", VAR + " contains placeholder value"}}},
        {"http://gateway.dorvella.test/v1",
         {{"WARNING", VAR + " uses HTTP instead of HTTPS - data transmitted in plaintext"}}},
        {"https://10.1.2.3/v1", {{"WARNING", VAR + " uses internal IP address: 10.1.2.3"}}},
        {"https://gateway.dorvella.test:22/v1", {{"WARNING", VAR + " uses suspicious port: 22"}}},
        {"https://[bad", {{"ERROR", "Invalid " + VAR + " format: "}}},
        {"", {{"WARNING", "AI_GATEWAY_URL environment variable is set but empty"}}},
    };
    // The variable has to be set before issues_for runs the check; each pass overwrites the value
    // of the one before.
    for (const Case& c : cases) {
        ::setenv("AI_GATEWAY_URL", c.url.c_str(), 1);
        auto issues = issues_for(setting);
        // Must be an ASSERT: the loop below uses the same index for both vectors and would read
        // past the end of the shorter one.
        ASSERT_EQ(issues.size(), c.issues.size()) << c.url;
        for (std::size_t i = 0; i < issues.size(); ++i) {
            EXPECT_EQ(issues[i].severity, c.issues[i].severity) << c.url;
            EXPECT_EQ(issues[i].message.rfind(c.issues[i].message, 0), 0u)
                << c.url << ": " << issues[i].message;
        }
    }
    // An error in the variable stops the start like one in the setting.
    ::setenv("AI_GATEWAY_URL", "https://REPLACE_WITH_GATEWAY/v1", 1);
    EXPECT_FALSE(validate_startup_config(
        *settings("[ai_services]\nai_gateway_url = \"" + setting + "\"\n")));
}

TEST_F(ConfigValidatorTest, FrontendUrlChecks) {
    // A gateway without findings, so the lists below hold issues of the frontend address only.
    const std::string gateway = "https://gw.test/v1";
    EXPECT_TRUE(issues_for(gateway, "https://login.dorvella.test").empty());
    EXPECT_TRUE(issues_for(gateway, "http://localhost:5173").empty());
    EXPECT_TRUE(issues_for(gateway, "http://127.0.0.1").empty());
    // Plain HTTP to a host that is not loopback is an error here, while for the gateway it is just
    // a warning.
    EXPECT_EQ(issues_for(gateway, "http://login.dorvella.test"),
              (std::vector<ValidationIssue>{
                  {"ERROR", "AUTH_FRONTEND_URL must use HTTPS in production"}}));
    EXPECT_EQ(issues_for(gateway, "https://[bad"),
              (std::vector<ValidationIssue>{
                  {"ERROR", "Invalid AUTH_FRONTEND_URL format: Invalid IPv6 URL"}}));
}

TEST_F(ConfigValidatorTest, AMissingGatewayStopsTheStart) {
    // An absent setting and an empty one are the same case: both stop the start with the same
    // message.
    for (const char* content : {"", "[ai_services]\nai_gateway_url = \"\"\n"}) {
        auto cm = settings(content);
        LogCapture log;
        EXPECT_FALSE(validate_startup_config(*cm));
        EXPECT_TRUE(log.has("SECURITY", "config_validator", "ERROR",
                            "Configuration Error: ai_services.ai_gateway_url not configured"));
    }
}

TEST_F(ConfigValidatorTest, ResultsAreLoggedInOrderAndOnlyErrorsFail) {
    // HTTP and an address in the internal range give two warnings and no error: the start goes on,
    // but the "passed" line must not appear.
    auto cm = settings("[ai_services]\nai_gateway_url = \"http://100.100.0.1/v1\"\n");
    {
        LogCapture log;
        EXPECT_TRUE(validate_startup_config(*cm));
        const std::string& text = log.text();
        auto http = text.find("WARNING - Configuration Warning: " + HTTP_WARNING);
        auto internal = text.find(
            "WARNING - Configuration Warning: AI_GATEWAY_URL uses internal IP address: "
            "100.100.0.1");
        // Both finds must succeed before the order is compared: npos is the largest size, so a
        // missing second message would otherwise satisfy EXPECT_LT.
        ASSERT_NE(http, std::string::npos);
        ASSERT_NE(internal, std::string::npos);
        EXPECT_LT(http, internal);
        EXPECT_EQ(text.find("Configuration validation passed"), std::string::npos);
    }
    auto good = settings("[ai_services]\nai_gateway_url = \"https://gw.test/v1\"\n");
    LogCapture log;
    EXPECT_TRUE(validate_startup_config(*good));
    EXPECT_TRUE(log.has("SECURITY", "config_validator", "INFO", "Configuration validation passed"));
}

TEST_F(ConfigValidatorTest, ANonTextSettingIsAFormatError) {
    auto cm = settings("[ai_services]\nai_gateway_url = 3000\n");
    auto issues = ConfigValidator().validate_config_manager(*cm);
    // The TOML integer 3000 gives exactly one issue, so it is not reported a second time as a
    // missing setting.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, "ERROR");
}

// The shipped example settings read, pass the start-up check and name the hotkey.
TEST(ExampleSettingsTest, TheExampleFileReadsAndPassesTheStartUpCheck) {
    testing::TempDir dir;
    // The copy is renamed to settings.toml, because the manager is given a folder and not a file
    // name.
    std::filesystem::copy_file(
        std::filesystem::path(EXAMPLE_SETTINGS_DIR) / "settings.example.toml",
        dir / "settings.toml");
    ConfigManager cm(dir.path(), std::make_shared<testing::FakeDataProtection>());
    EXPECT_TRUE(ConfigValidator().validate_config_manager(cm).empty());
    // The whole table is compared, so another hotkey added to the example needs a change here; the
    // two values below are pinned in the same way.
    EXPECT_EQ(cm.get<keys::HotkeyTable>(), (ValueMap{{"show_floating_window", "win+alt+o"}}));
    EXPECT_EQ(cm.get("processing.debounce_ms"), Value(800));
    EXPECT_EQ(cm.get("ui.floating_window.transparency"), Value(0.9));
    EXPECT_TRUE(cm.validate());
}

}  // namespace
}  // namespace dorvella
