// The program with its gateway key in a real GNOME Keyring on a private session bus: the key
// saved through the configuration store is in the keyring (secret-tool finds it), not in
// settings.toml, and the program started afterwards reads it from there and sends it to the
// gateway, without asking for credentials first.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "config/config_manager.h"
#include "keyring_session.h"
#include "platform/os.h"
#include "scoped_env/scoped_env.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::CONFIG_KEY;
using testing::eventually;
using testing::read_file;
using testing::TRAY_ICON;
using testing::write_file;

constexpr const char* GATEWAY_KEY = "ai_services.ai_gateway_api_key";

class KeyringApp : public AppDesktop {
protected:
    void SetUp() override {
        keyring_ = std::make_unique<testing::KeyringSession>(true);
        if (!keyring_->ready()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << keyring_->failure();
            }
            GTEST_SKIP() << keyring_->failure();
        }
        bus_address_ = keyring_->bus_address();
        AppDesktop::SetUp();
    }

    std::unique_ptr<testing::KeyringSession> keyring_;
};

TEST_F(KeyringApp, TheGatewayKeyLivesInTheKeyringAndTheProgramUsesItAfterARestart) {
    write_file(bin() / "settings.toml", settings(false));
    {
        // The program's own store, as the settings dialog's Apply uses it.
        testing::ScopedEnv data("XDG_DATA_HOME", data_home().string());
        platform::Os os = platform::system_os();
        ConfigManager store(bin(), os.data_protection, os.secret_storage);
        ASSERT_TRUE(store.wait_for_secrets(20s));
        ASSERT_EQ(store.secret_location(), SecretLocation::KEYRING);
        ASSERT_TRUE(store.set(GATEWAY_KEY, CONFIG_KEY));
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.wait_for_secrets(20s));
    }
    EXPECT_EQ(keyring_->lookup(GATEWAY_KEY), CONFIG_KEY);
    const std::string text = read_file(bin() / "settings.toml");
    EXPECT_EQ(text.find(CONFIG_KEY), std::string::npos) << text;
    EXPECT_NE(text.find("\"keyring:ai_services.ai_gateway_api_key\""), std::string::npos) << text;

    chat_.set_default_reply(testing::ChatReply::text("Bonjour"));
    QProcess& app = start("out.log");
    // The credentials dialog would come before this line (and hold it back).
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    EXPECT_EQ(output("out.log").find("Showing credentials error dialog"), std::string::npos)
        << output("out.log");
    ASSERT_TRUE(eventually(
        [&] { return testing::tray_icon_center(desktop().display(), TRAY_ICON).has_value(); }));

    ASSERT_TRUE(desktop().start_xterm("target"));
    show_window_and_type("Hello world");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << output("out.log");
    EXPECT_EQ(chat_.requests()[0].header("Authorization"), "Bearer " + CONFIG_KEY);

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(all_logs().find(CONFIG_KEY), std::string::npos);
    EXPECT_NE(output("out.log").find("API keys are stored in the desktop keyring"),
              std::string::npos)
        << output("out.log");
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
