// The configuration store with secrets in the desktop keyring, against a scripted keyring that
// answers, is absent, refuses (locked, prompt dismissed) or waits at a prompt like a real one.

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/config_manager.h"
#include "fake_data_protection.h"
#include "fake_secret_storage.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::FakeDataProtection;
using testing::FakeSecretStorage;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Mode = FakeSecretStorage::Mode;

// The setting's path also names its keyring item, and the settings file refers to it as "keyring:"
// followed by this path.
constexpr const char* KEY = "providers.openai.api_key";
constexpr const char* SECRET = "sk-keyring-4711-abcdef";
// Differs from SECRET so that a test can tell a replaced value from the old one.
constexpr const char* OTHER_SECRET = "sk-other-0815-ghijkl";

// Polls every 5 ms for states that the store's background work reaches at an unknown moment. The
// last call after the deadline still accepts a condition that came true during the final sleep.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return predicate();
}

// The directory, the data protection and the keyring belong to the fixture and outlive each store
// a test opens. Opening a second store on them therefore acts like the next start of the program.
class ConfigKeyringTest : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return dir / "settings.toml"; }
    std::string file() const { return read_file(settings()); }

    // Returns after the first reading of the secrets has finished, so a test can read keys at
    // once. Set Mode::PROMPTS only after this call when the file holds a reference: the reading
    // would otherwise wait for an answer and run into the 5 s limit.
    std::unique_ptr<ConfigManager> open(bool with_keyring = true) {
        auto cm = std::make_unique<ConfigManager>(dir.path(), protection,
                                                  with_keyring ? keyring : nullptr);
        EXPECT_TRUE(cm->wait_for_secrets(5s));
        return cm;
    }

    // The file form an older version wrote: Base64 of the data protection's blob.
    static std::string sealed(const std::string& plain) {
        // Uses its own instance, so comparing the result with the store's file relies on the fake
        // giving the same blob for the same text in every instance.
        FakeDataProtection fake;
        auto blob = fake.protect(
            std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        return QByteArray(reinterpret_cast<const char*>(blob->data()),
                          static_cast<qsizetype>(blob->size()))
            .toBase64()
            .toStdString();
    }

    // What a store without any keyring reads for `key` from the file as it is now.
    Value read_back_without_keyring(const std::string& key) {
        // The default "absent" makes a missing key visible and distinct from any stored value.
        ConfigManager plain(dir.path(), protection, nullptr);
        return plain.get(key, "absent");
    }

    TempDir dir;
    std::shared_ptr<FakeDataProtection> protection = std::make_shared<FakeDataProtection>();
    std::shared_ptr<FakeSecretStorage> keyring = std::make_shared<FakeSecretStorage>();
};

TEST_F(ConfigKeyringTest, ASavedKeyGoesToTheKeyringAndTheFileHoldsOnlyAReference) {
    {
        // The block destroys this store before the second one opens, so the key read later cannot
        // come from the first one's memory.
        auto cm = open();
        EXPECT_EQ(cm->secret_location(), SecretLocation::KEYRING);
        ASSERT_TRUE(cm->set(KEY, SECRET));
        // A setting that is not secret, to show that it is written to the file in plain form by
        // the same save.
        ASSERT_TRUE(cm->set("ui.floating_window.theme", "light"));
        ASSERT_TRUE(cm->save());
        // save() may return before the keyring has the key, so the items and the file are checked
        // only after this wait.
        ASSERT_TRUE(cm->wait_for_secrets(5s));
        EXPECT_EQ(cm->get(KEY), Value(SECRET));
    }
    EXPECT_EQ(keyring->items().at(KEY), SECRET);
    EXPECT_EQ(keyring->labels().at(KEY), "Dorvella Tool: providers.openai.api_key");
    const std::string text = file();
    EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    EXPECT_NE(text.find("api_key = \"keyring:providers.openai.api_key\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("theme = \"light\""), std::string::npos) << text;

    // The next start reads the key from the keyring.
    auto again = open();
    EXPECT_EQ(again->get(KEY), Value(SECRET));
    // Without the keyring the reference is not taken for a key.
    EXPECT_EQ(read_back_without_keyring(KEY), Value("absent"));
}

TEST_F(ConfigKeyringTest, OpeningNeverWaitsForAKeyringThatPrompts) {
    keyring->put(KEY, SECRET);
    // Only the reference is in the file, so the key can come from nowhere but the keyring.
    write_file(settings(), "[providers.openai]\napi_key = \"keyring:providers.openai.api_key\"\n");
    keyring->set_mode(Mode::PROMPTS);
    // Atomic because the callback may run on another thread, and declared before the store so that
    // it outlives it.
    std::atomic<int> announced{0};
    // Built directly because open() waits for the secrets, which cannot arrive before the prompt
    // is answered.
    ConfigManager cm(dir.path(), protection, keyring);
    cm.on_secrets_changed([&] { ++announced; });
    // The store is usable while the keyring waits for the user; the key is not there yet.
    ASSERT_TRUE(eventually([&] { return keyring->waiting() == 1; }));
    EXPECT_TRUE(cm.reading_secrets());
    EXPECT_EQ(cm.get(KEY, "absent"), Value("absent"));
    // The short wait has to time out: it shows that the reading is still pending and that the wait
    // itself is bounded.
    EXPECT_FALSE(cm.wait_for_secrets(50ms));

    keyring->release(true);  // the user unlocks
    ASSERT_TRUE(cm.wait_for_secrets(5s));
    EXPECT_FALSE(cm.reading_secrets());
    EXPECT_EQ(cm.get(KEY), Value(SECRET));
    // Listeners have to hear of the late key, since an earlier get() gave them only the default.
    // The number of calls is left open.
    EXPECT_GE(announced.load(), 1);
}

TEST_F(ConfigKeyringTest, KeysAnOlderVersionKeptInTheFileMoveAtTheNextSave) {
    // Both forms a file may hold: one key sealed by the data protection, the other typed in as
    // plain text.
    write_file(settings(), "[providers.openai]\napi_key = \"" + sealed(SECRET) +
                               "\"\n[providers.deepseek]\napi_key = \"sk-typed-by-hand\"\n");
    auto cm = open();
    EXPECT_EQ(cm->get(KEY), Value(SECRET));
    EXPECT_TRUE(keyring->items().empty()) << "opening moves nothing";

    // Changes an unrelated setting, which shows that any save moves the keys, not only one that
    // touches them.
    ASSERT_TRUE(cm->set("ui.floating_window.theme", "dark"));
    ASSERT_TRUE(cm->save());
    ASSERT_TRUE(cm->wait_for_secrets(5s));
    EXPECT_EQ(keyring->items().at(KEY), SECRET);
    EXPECT_EQ(keyring->items().at("providers.deepseek.api_key"), "sk-typed-by-hand");
    const std::string text = file();
    EXPECT_NE(text.find("\"keyring:providers.openai.api_key\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"keyring:providers.deepseek.api_key\""), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-typed-by-hand"), std::string::npos) << text;
    // A newly opened store must follow the reference to the moved key.
    EXPECT_EQ(open()->get("providers.deepseek.api_key"), Value("sk-typed-by-hand"));
}

TEST_F(ConfigKeyringTest, WithoutAKeyringOnTheBusTheFileStoreIsUsedAndTheLogSaysWhy) {
    keyring->set_mode(Mode::ABSENT);
    LogCapture logs;
    {
        auto cm = open();
        EXPECT_EQ(cm->secret_location(), SecretLocation::FILE_NO_KEYRING);
        ASSERT_TRUE(cm->set(KEY, SECRET));
        ASSERT_TRUE(cm->save());
        // Written at once, in the data protection's form.
        const std::string text = file();
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
        // Finds the exact sealed form, which proves more than the missing plain text: the key was
        // kept and not dropped.
        EXPECT_NE(text.find(sealed(SECRET)), std::string::npos) << text;
    }
    EXPECT_TRUE(
        logs.contains("WARNING - No Secret Service answers on the session bus (The name "
                      "org.freedesktop.secrets was not provided by any .service files); "
                      "API keys are stored in the settings file, encrypted"))
        << logs.text();
    // The log must not show the key, even though storing it is what the warning is about.
    EXPECT_EQ(logs.text().find(SECRET), std::string::npos);
    EXPECT_EQ(read_back_without_keyring(KEY), Value(SECRET));
}

TEST_F(ConfigKeyringTest, ARefusedKeyringLeavesTheKeyInTheFileAndSaysSo) {
    // The old key starts out sealed in the file, so a refused move has something to lose if the
    // file were changed too early.
    write_file(settings(), "[providers.openai]\napi_key = \"" + sealed(SECRET) + "\"\n");
    keyring->set_mode(Mode::REFUSES);
    LogCapture logs;
    auto cm = open();
    // A new gateway key and the old provider key's move are both refused.
    ASSERT_TRUE(cm->set("ai_services.ai_gateway_api_key", OTHER_SECRET));
    ASSERT_TRUE(cm->save());
    ASSERT_TRUE(cm->wait_for_secrets(5s));
    EXPECT_EQ(cm->secret_location(), SecretLocation::FILE_REFUSED);
    EXPECT_TRUE(keyring->items().empty());
    // Read without the keyring, so both values must really be in the file and not just in the open
    // store's memory.
    EXPECT_EQ(read_back_without_keyring(KEY), Value(SECRET));
    EXPECT_EQ(read_back_without_keyring("ai_services.ai_gateway_api_key"), Value(OTHER_SECRET));
    // A reference to an item the keyring never took would lose the key at the next start.
    EXPECT_EQ(file().find("keyring:"), std::string::npos) << file();
    EXPECT_TRUE(logs.contains(
        "WARNING - The desktop keyring did not store 'providers.openai.api_key' (the keyring "
        "refused the request (its unlock prompt was dismissed)); it is stored in the settings "
        "file, encrypted"))
        << logs.text();
    EXPECT_EQ(logs.text().find(SECRET), std::string::npos);
    EXPECT_EQ(logs.text().find(OTHER_SECRET), std::string::npos);
}

TEST_F(ConfigKeyringTest, AKeyInTheKeyringThatCannotBeReadCountsAsMissingAndStaysReferenced) {
    const std::string content =
        "[providers.openai]\napi_key = \"keyring:providers.openai.api_key\"\n";
    write_file(settings(), content);
    keyring->put(KEY, SECRET);
    keyring->set_mode(Mode::REFUSES);
    LogCapture logs;
    {
        auto cm = open();
        EXPECT_EQ(cm->get(KEY, "absent"), Value("absent"));
        // Forces the file to be written while the key is unknown. The save has to carry the
        // reference over: without it the item would remain in the keyring with nothing in the file
        // pointing to it.
        ASSERT_TRUE(cm->set("ui.floating_window.theme", "dark"));
        ASSERT_TRUE(cm->save());
        ASSERT_TRUE(cm->wait_for_secrets(5s));
    }
    EXPECT_NE(file().find("api_key = \"keyring:providers.openai.api_key\""), std::string::npos)
        << file();
    // The failed reading must not be taken for a cleared key, which would remove the item.
    EXPECT_EQ(keyring->items().at(KEY), SECRET);
    EXPECT_TRUE(
        logs.contains("WARNING - 'providers.openai.api_key' is kept in the desktop "
                      "keyring, which could not be read"))
        << logs.text();
}

TEST_F(ConfigKeyringTest, TheFileKeepsTheOldValueUntilThePromptedKeyringHoldsTheNewOne) {
    keyring->put(KEY, SECRET);
    write_file(settings(), "[providers.openai]\napi_key = \"keyring:providers.openai.api_key\"\n");
    auto cm = open();
    ASSERT_EQ(cm->get(KEY), Value(SECRET));
    const std::string reference = "api_key = \"keyring:providers.openai.api_key\"";

    // Switched after open(), so the first reading succeeds and only the new value's write meets
    // the prompt.
    keyring->set_mode(Mode::PROMPTS);
    ASSERT_TRUE(cm->set(KEY, OTHER_SECRET));
    ASSERT_TRUE(cm->set("ui.floating_window.theme", "dark"));
    ASSERT_TRUE(cm->save());  // returns while the keyring prompts
    // Waits until the write has reached the prompt; the checks that follow describe the state in
    // between.
    ASSERT_TRUE(eventually([&] { return keyring->waiting() == 1; }));
    EXPECT_NE(file().find("theme = \"dark\""), std::string::npos) << file();
    EXPECT_NE(file().find(reference), std::string::npos) << file();
    // The new value must not be parked in the file while the prompt is open, not even sealed.
    EXPECT_EQ(file().find(sealed(OTHER_SECRET)), std::string::npos) << file();
    EXPECT_EQ(keyring->items().at(KEY), SECRET);
    // The open store already uses the new value, although neither the file nor the keyring has it
    // yet.
    EXPECT_EQ(cm->get(KEY), Value(OTHER_SECRET));

    keyring->release(true);
    ASSERT_TRUE(cm->wait_for_secrets(5s));
    EXPECT_EQ(keyring->items().at(KEY), OTHER_SECRET);
    // The reference names the setting and not its value, so it reads the same before and after the
    // change.
    EXPECT_NE(file().find(reference), std::string::npos) << file();
}

TEST_F(ConfigKeyringTest, ClosingWhileTheKeyringPromptsCancelsThePromptAndKeepsTheOldValue) {
    write_file(settings(), "[providers.openai]\napi_key = \"" + sealed(SECRET) + "\"\n");
    const std::string before = file();
    {
        auto cm = open();
        keyring->set_mode(Mode::PROMPTS);
        ASSERT_TRUE(cm->set(KEY, OTHER_SECRET));
        ASSERT_TRUE(cm->save());
        // The store must be closed while the prompt is really open, or the cancelling would not be
        // exercised.
        ASSERT_TRUE(eventually([&] { return keyring->waiting() == 1; }));
        const auto started = std::chrono::steady_clock::now();
        // Destroys the store, which has to cancel the waiting request itself. The limit below is
        // wide enough for a slow machine but still catches a destructor that waits for the user.
        cm.reset();  // nobody answers the prompt
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    EXPECT_EQ(keyring->waiting(), 0);
    EXPECT_TRUE(keyring->items().empty());
    // The cancelled move fell back to the file with the new value, or left the old one.
    const Value now = read_back_without_keyring(KEY);
    EXPECT_TRUE(now == Value(SECRET) || now == Value(OTHER_SECRET)) << to_display_string(now);
    // Whichever value was kept, the new one must not stand in the file as plain text.
    EXPECT_EQ(file().find(OTHER_SECRET), std::string::npos);
}

TEST_F(ConfigKeyringTest, AClearedKeyLeavesTheKeyringAndTheFile) {
    keyring->put(KEY, SECRET);
    write_file(settings(), "[providers.openai]\napi_key = \"keyring:providers.openai.api_key\"\n");
    auto cm = open();
    ASSERT_TRUE(cm->set(KEY, ""));
    ASSERT_TRUE(cm->save());
    // The item is removed through the keyring as well, so its absence is certain only after the
    // wait.
    ASSERT_TRUE(cm->wait_for_secrets(5s));
    EXPECT_EQ(keyring->items().count(KEY), 0u);
    // A reference left behind would send the next start looking for an item that is gone.
    EXPECT_EQ(file().find("keyring:"), std::string::npos) << file();
    EXPECT_EQ(open()->get(KEY), Value(""));
}

TEST_F(ConfigKeyringTest, AKeyChangedAgainWhileItsMoveWaitsEndsWithTheNewestValue) {
    auto cm = open();
    keyring->set_mode(Mode::PROMPTS);
    ASSERT_TRUE(cm->set(KEY, SECRET));
    ASSERT_TRUE(cm->save());
    // Makes sure the first value is already waiting at the prompt, so the second save meets a move
    // in progress.
    ASSERT_TRUE(eventually([&] { return keyring->waiting() == 1; }));
    ASSERT_TRUE(cm->set(KEY, OTHER_SECRET));
    ASSERT_TRUE(cm->save());
    // Lets the waiting write go on with the older value; it must not be the one that remains in
    // the end.
    keyring->release(true);
    ASSERT_TRUE(cm->wait_for_secrets(5s));
    EXPECT_EQ(keyring->items().at(KEY), OTHER_SECRET);
    // Checks the file and the keyring together, as the next start would use them.
    EXPECT_EQ(open()->get(KEY), Value(OTHER_SECRET));
}

}  // namespace
}  // namespace dorvella
