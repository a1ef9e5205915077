// No API key may reach a log: every log file that this test run wrote, and the console, are
// searched for the keys that went through logins, session files and settings.

#include <gtest/gtest.h>
#include <QUuid>

#include <filesystem>
#include <string>
#include <vector>

#include "auth_test_support.h"
#include "config/config_manager.h"
#include "log_capture.h"
#include "services/auth/credential_manager.h"
#include "services/auth/simple_auth_manager.h"
#include "utils/logging.h"

namespace dorvella {
namespace {

using testing::AuthEnvironment;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

std::string unique(const char* prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

TEST(KeyConfidentiality, NoKeyAppearsInAnyLogFile) {
    const std::string login_key = unique("sk-login-");
    const std::string unsaved_key = unique("sk-unsaved-");
    const std::string broken_file_key = unique("sk-broken-");
    const std::string plain_file_key = unique("sk-plain-");
    const std::string invalid_user_key = unique("sk-invalid-user-");
    const std::string provider_key = unique("sk-provider-");
    const std::string gateway_key = unique("sk-gateway-");
    const std::string user = unique("user-");
    const std::vector<std::string> keys{login_key,      unsaved_key,      broken_file_key,
                                        plain_file_key, invalid_user_key, provider_key,
                                        gateway_key};

    LogCapture console;
    AuthEnvironment env;
    {
        // A login, its session file and a restart.
        auto manager = env.make_manager();
        ASSERT_TRUE(manager->login());
        ASSERT_TRUE(manager->handle_callback(login_key, user, "user@example.com"));
        auto restarted = env.make_manager();
        ASSERT_EQ(restarted->get_api_key(), login_key);

        // Credentials resolved from the login and from the settings.
        write_file(env.root() / "config" / "settings.toml",
                   "[ai_services]\nai_gateway_url = \"http://gw\"\nai_gateway_api_key = \"" +
                       gateway_key + "\"\n[providers.qwen]\napi_key = \"" + provider_key + "\"\n");
        ConfigManager config(env.root() / "config", env.protection());
        CredentialManager credentials(config, std::move(restarted));
        for (const char* provider : {"deepseek", "openai", "qwen", "unknown"}) {
            credentials.get_best_credentials(provider);
        }
        credentials.get_available_providers();
        credentials.get_missing_credentials_info();
        credentials.set_auth_manager(nullptr);
        credentials.get_best_credentials("openai");
        manager->logout();
    }
    // Session files holding keys in the clear: a broken one, one with an invalid user, and a
    // valid one that is rewritten protected.
    for (const auto& [text, must_load] : std::vector<std::pair<std::string, bool>>{
             {"{\"api_key\": \"" + broken_file_key, false},  // string never closed
             {R"({"api_key": ")" + invalid_user_key + R"(", "user_info": {"name": "x"}})", false},
             {R"({"api_key": ")" + plain_file_key + R"(", "user_info": {"username": ")" + user +
                  R"("}})",
              true}}) {
        write_file(env.session_path(), text);
        auto manager = env.make_manager();
        ASSERT_EQ(manager->is_authenticated(), must_load) << text;
    }
    {
        // A login whose session cannot be saved.
        write_file(env.root() / "blocker", "");
        auto manager = env.make_manager("https://gw.example", env.root() / "blocker" / "s.json");
        ASSERT_TRUE(manager->login());
        ASSERT_FALSE(manager->handle_callback(unsaved_key, user));
    }

    const std::string console_text = console.text();
    const std::filesystem::path log_dir = DorvellaLogger::instance().log_dir();
    ASSERT_TRUE(std::filesystem::is_directory(log_dir)) << log_dir;
    bool found_this_run = false;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log_dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string text = read_file(entry.path());
        for (const std::string& key : keys) {
            EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << entry.path();
        }
        found_this_run =
            found_this_run ||
            text.find("Processing authentication callback for user: " + user) != std::string::npos;
    }
    EXPECT_GE(files, 2);  // the day's log and errors.log at least
    // The search looked where this run logged.
    EXPECT_TRUE(found_this_run);
    for (const std::string& key : keys) {
        EXPECT_EQ(console_text.find(key), std::string::npos) << key << " on the console";
    }
    EXPECT_NE(console_text.find("Failed to save session: "), std::string::npos);
}

}  // namespace
}  // namespace dorvella
