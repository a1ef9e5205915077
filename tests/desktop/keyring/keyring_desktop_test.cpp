// Secrets of the configuration store in a real GNOME Keyring, started by the test on a private
// session bus and inspected with secret-tool. Each test runs in a process of its own (one
// session bus per process: GLib keeps its connection).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config_manager.h"
#include "keyring_session.h"
#include "log_capture.h"
#include "platform/os.h"
#include "scoped_env/scoped_env.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::KeyringSession;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Each test writes secrets through a ConfigManager over a temporary folder, then checks the result
// from outside it: what secret-tool finds in the keyring, the raw text of settings.toml, and what
// a manager without a keyring can open from that file. Closing one manager and opening another
// over the same folder plays the part of a program restart. The fixture's start() has to run
// before any manager is opened, because it brings up the private bus and only then fills the
// platform backends that open() passes on.
constexpr const char* KEY = "providers.openai.api_key";
constexpr const char* GATEWAY_KEY = "ai_services.ai_gateway_api_key";
constexpr const char* SECRET = "sk-keyring-4711-abcdef";
constexpr const char* GATEWAY_SECRET = "sk-gateway-0815-ghijkl";

class KeyringStoreTest : public ::testing::Test {
protected:
    void SetUp() override { start(true); }

    // Starts the bus (and the keyring) before the first D-Bus call of the process.
    void start(bool with_keyring) {
        session_ = std::make_unique<KeyringSession>(with_keyring);
        if (!session_->ready()) {
            // On CI a session that cannot start is a failure, so these tests cannot silently drop
            // out there; on a developer's machine it is only a skip. Both macros return from
            // start() with os_ still empty, and GoogleTest then leaves out the test body.
            if (std::getenv("CI") != nullptr) {
                FAIL() << session_->failure();
            }
            GTEST_SKIP() << session_->failure();
        }
        os_ = platform::system_os();
    }

    std::filesystem::path settings() const { return config_ / "settings.toml"; }
    std::string file() const { return read_file(settings()); }

    // A store over the test's folder; `with_keyring` false stands for an older version.
    std::unique_ptr<ConfigManager> open(bool with_keyring = true) {
        // Both kinds of store get the same data protection, so a value encrypted by one can be
        // opened by the other. Only the secret storage differs, and null means the file alone.
        auto cm = std::make_unique<ConfigManager>(config_.path(), os_.data_protection,
                                                  with_keyring ? os_.secret_storage : nullptr);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(cm->wait_for_secrets(20s));
        return cm;
    }

    // The settings file opens to this key with the file store alone.
    Value in_file(const std::string& key) {
        // A second manager reads the folder afresh, so the answer comes from what was saved and
        // not from the memory of the store under test.
        ConfigManager plain(config_.path(), os_.data_protection, nullptr);
        return plain.get(key, "absent");
    }

    TempDir data_;
    TempDir config_;
    // Declared after data_, whose path it needs, and before the session, so the variable is set
    // before the keyring starts and restored after the session is gone. GNOME Keyring keeps its
    // files under this folder, which keeps the test away from the user's own keyrings.
    ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
    std::unique_ptr<KeyringSession> session_;
    platform::Os os_;
};

TEST_F(KeyringStoreTest, ASavedKeyIsInTheKeyringNotInTheFileAndReadsBackAfterARestart) {
    {
        auto cm = open();
        EXPECT_EQ(cm->secret_location(), SecretLocation::KEYRING);
        ASSERT_TRUE(cm->set(KEY, SECRET));
        ASSERT_TRUE(cm->save());
        // A successful save() does not yet prove that the keyring has the key, so the lookup below
        // comes after this wait.
        ASSERT_TRUE(cm->wait_for_secrets(20s));
    }
    EXPECT_EQ(session_->lookup(KEY), SECRET);
    EXPECT_EQ(session_->label(KEY), "Dorvella Tool: providers.openai.api_key");
    const std::string text = file();
    EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    // The file keeps a reference in place of the value: "keyring:" followed by the setting's own
    // path.
    EXPECT_NE(text.find("\"keyring:providers.openai.api_key\""), std::string::npos) << text;

    EXPECT_EQ(open()->get(KEY), Value(SECRET));
}

TEST_F(KeyringStoreTest, AKeyInTheOldFileFormMovesToTheKeyringAtItsNextSave) {
    {
        auto older = open(false);
        ASSERT_TRUE(older->set(KEY, SECRET));
        ASSERT_TRUE(older->save());
    }
    // Checks the starting point: the key is not readable in the file, yet the file store opens it,
    // so it is there in encrypted form.
    ASSERT_EQ(file().find(SECRET), std::string::npos);
    ASSERT_EQ(in_file(KEY), Value(SECRET));

    auto cm = open();
    EXPECT_EQ(cm->get(KEY), Value(SECRET));
    // Opening and reading alone move nothing; the keyring is still without the key until a save.
    EXPECT_EQ(session_->lookup(KEY), std::nullopt);
    // Only the gateway key is changed, yet the save must also move the untouched provider key.
    ASSERT_TRUE(cm->set(GATEWAY_KEY, GATEWAY_SECRET));
    ASSERT_TRUE(cm->save());
    ASSERT_TRUE(cm->wait_for_secrets(20s));
    EXPECT_EQ(session_->lookup(KEY), SECRET);
    EXPECT_EQ(session_->lookup(GATEWAY_KEY), GATEWAY_SECRET);
    const std::string text = file();
    EXPECT_NE(text.find("\"keyring:providers.openai.api_key\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"keyring:ai_services.ai_gateway_api_key\""), std::string::npos) << text;
    // The first store is closed before the next one opens, so both values must come from what was
    // stored.
    cm.reset();
    auto again = open();
    EXPECT_EQ(again->get(KEY), Value(SECRET));
    EXPECT_EQ(again->get(GATEWAY_KEY), Value(GATEWAY_SECRET));
}

class NoKeyringStoreTest : public KeyringStoreTest {
protected:
    void SetUp() override { start(false); }
};

TEST_F(NoKeyringStoreTest, WithNoSecretServiceOnTheBusTheFileStoreIsUsed) {
    LogCapture logs;
    {
        auto cm = open();
        // The keyring backend is passed in here too; the store finds that nothing answers and
        // falls back by itself.
        EXPECT_EQ(cm->secret_location(), SecretLocation::FILE_NO_KEYRING);
        ASSERT_TRUE(cm->set(KEY, SECRET));
        ASSERT_TRUE(cm->save());
    }
    const std::string text = file();
    EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    // A reference would be useless here, as no keyring holds the value it would point to.
    EXPECT_EQ(text.find("keyring:"), std::string::npos) << text;
    EXPECT_EQ(in_file(KEY), Value(SECRET));
    EXPECT_TRUE(logs.contains("WARNING - No Secret Service answers on the session bus ("))
        << logs.text();
    EXPECT_TRUE(logs.contains("API keys are stored in the settings file, encrypted"))
        << logs.text();
}

// GNOME Keyring asks for the password of a locked keyring through a prompter on the session
// bus; this bus has none (and there is no display), so the prompt fails at once, as when the
// user cancels it.
TEST_F(KeyringStoreTest, ALockedKeyringWhosePromptIsCancelledLeavesTheKeyWhereItWas) {
    {
        auto older = open(false);
        ASSERT_TRUE(older->set(KEY, SECRET));
        ASSERT_TRUE(older->save());
    }
    // Locked before the store opens, so the service is on the bus but refuses, unlike the case
    // with no service at all.
    ASSERT_TRUE(session_->lock());
    LogCapture logs;
    {
        auto cm = open();
        // An ordinary setting is enough: its save also tries to move the key, and that attempt
        // meets the locked keyring.
        ASSERT_TRUE(cm->set("ui.floating_window.theme", "dark"));
        ASSERT_TRUE(cm->save());
        ASSERT_TRUE(cm->wait_for_secrets(20s));
        // Read after the wait, when the refusal is known.
        EXPECT_EQ(cm->secret_location(), SecretLocation::FILE_REFUSED);
        EXPECT_EQ(cm->get(KEY), Value(SECRET));
    }
    EXPECT_EQ(session_->lookup(KEY), std::nullopt);
    EXPECT_EQ(file().find("keyring:"), std::string::npos) << file();
    EXPECT_EQ(in_file(KEY), Value(SECRET));
    EXPECT_TRUE(
        logs.contains("WARNING - The desktop keyring did not store "
                      "'providers.openai.api_key' (the keyring is locked and its unlock "
                      "prompt was dismissed); it is stored in the settings file, "
                      "encrypted"))
        << logs.text();
    // The warning may name the setting but must not carry its value.
    EXPECT_EQ(logs.text().find(SECRET), std::string::npos);
}

TEST_F(KeyringStoreTest, AKeyInALockedKeyringCountsAsMissingAndTheFileKeepsItsReference) {
    {
        auto cm = open();
        ASSERT_TRUE(cm->set(KEY, SECRET));
        ASSERT_TRUE(cm->save());
        ASSERT_TRUE(cm->wait_for_secrets(20s));
    }
    ASSERT_EQ(session_->lookup(KEY), SECRET);
    ASSERT_TRUE(session_->lock());
    LogCapture logs;
    {
        auto cm = open();
        // The caller's default comes back, not the reference text from the file.
        EXPECT_EQ(cm->get(KEY, "absent"), Value("absent"));
        ASSERT_TRUE(cm->set("ui.floating_window.theme", "dark"));
        // Saving while the key counts as missing must not drop its reference, or the key in the
        // keyring would no longer be found after an unlock.
        ASSERT_TRUE(cm->save());
        ASSERT_TRUE(cm->wait_for_secrets(20s));
    }
    EXPECT_NE(file().find("\"keyring:providers.openai.api_key\""), std::string::npos) << file();
    EXPECT_TRUE(
        logs.contains("WARNING - 'providers.openai.api_key' is kept in the desktop "
                      "keyring, which could not be read (the keyring is locked and its "
                      "unlock prompt was dismissed); the setting counts as missing"))
        << logs.text();
}

}  // namespace
}  // namespace dorvella
