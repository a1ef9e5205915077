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

    // Under another user's key (a different data folder) the stored text is read as it stands.
    testing::TempDir other_data;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", other_data.path().c_str(), 1), 0);
    ConfigManager other(config_dir.path(), platform::system_os().data_protection);
    Value seen = other.get("providers.openai.api_key");
    ASSERT_TRUE(seen.is_string());
    EXPECT_NE(*seen.as_string(), secret);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace dorvella
