#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/config_manager.h"
#include "log_capture.h"
#include "platform/os.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

// The default protection of this OS behind a ConfigManager: a key set through the store is
// written protected and read back by a second store; a key typed into the file reads as typed.
// The per-user key lives under a test folder (XDG_DATA_HOME), never the real data folder.
TEST(ConfigProtectionTest, ProtectedAndHandTypedKeysBothReadBack) {
    testing::TempDir data;
    testing::TempDir config_dir;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);

    const std::string secret = "sk-protected-4711";
    {
        ConfigManager cm(config_dir.path(), platform::system_os().data_protection);
        ASSERT_TRUE(cm.set("providers.openai.api_key", secret));
        ASSERT_TRUE(cm.save());
    }
    std::string text = testing::read_file(config_dir / "settings.toml");
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(data / "dorvella/keys/secret.key"));

    text += "\n[providers.deepseek]\napi_key = \"sk-typed\"\n";
    testing::write_file(config_dir / "settings.toml", text);
    ConfigManager again(config_dir.path(), platform::system_os().data_protection);
    EXPECT_EQ(again.get("providers.openai.api_key"), Value(secret));
    EXPECT_EQ(again.get("providers.deepseek.api_key"), Value("sk-typed"));

    ::unsetenv("XDG_DATA_HOME");
}

// The attack: the key file is lost (here: another data folder, as for another user). The
// protected value must not be taken for a key typed by hand; it counts as missing, and a save
// of other settings leaves it in the file untouched, to open again once the key is back.
TEST(ConfigProtectionTest, ValueThatNoLongerDecryptsCountsAsMissingAndStaysInTheFile) {
    testing::TempDir data;
    testing::TempDir config_dir;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
    {
        ConfigManager cm(config_dir.path(), platform::system_os().data_protection);
        ASSERT_TRUE(cm.set("providers.openai.api_key", "sk-protected-4711"));
        ASSERT_TRUE(cm.set("ai_services.ai_gateway_api_key", "sk-gateway"));
        ASSERT_TRUE(cm.save());
    }
    const std::string before = testing::read_file(config_dir / "settings.toml");
    std::string protected_line = before.substr(before.find("api_key = "));
    protected_line = protected_line.substr(0, protected_line.find('\n'));

    testing::TempDir other_data;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", other_data.path().c_str(), 1), 0);
    {
        testing::LogCapture logs;
        ConfigManager lost(config_dir.path(), platform::system_os().data_protection);
        EXPECT_EQ(lost.get("providers.openai.api_key", "absent"), Value("absent"));
        EXPECT_EQ(lost.get("ai_services.ai_gateway_api_key", "absent"), Value("absent"));
        EXPECT_TRUE(
            logs.contains("WARNING - The protected value of 'providers.openai.api_key' in " +
                          (config_dir / "settings.toml").string() + " cannot be decrypted"))
            << logs.text();
        EXPECT_EQ(logs.text().find("sk-"), std::string::npos);

        // Opening wrote nothing; a save of another key keeps both stored values as they were.
        EXPECT_EQ(testing::read_file(config_dir / "settings.toml"), before);
        ASSERT_TRUE(lost.set("ui.floating_window.theme", "light"));
        ASSERT_TRUE(lost.save());
        const std::string after = testing::read_file(config_dir / "settings.toml");
        EXPECT_NE(after.find(protected_line), std::string::npos) << after;
    }

    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
    ConfigManager back(config_dir.path(), platform::system_os().data_protection);
    EXPECT_EQ(back.get("providers.openai.api_key"), Value("sk-protected-4711"));
    EXPECT_EQ(back.get("ai_services.ai_gateway_api_key"), Value("sk-gateway"));
    EXPECT_EQ(back.get("ui.floating_window.theme"), Value("light"));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace dorvella
