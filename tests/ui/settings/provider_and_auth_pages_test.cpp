// The Provider Keys page (key entry, pending keys, validation, apply, key tests off the main
// thread, Clear All) and the Authentication page (its four states and the account button).

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "chat_test_server.h"
#include "config/settings_store.h"
#include "fake_secret_storage.h"
#include "services/ai/ai_service_manager.h"
#include "services/auth/simple_auth_manager.h"
#include "settings_test_support.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/windows/settings/settings_dialog.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;
using testing::apply_page;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::SettingsFile;

// The page gets no service manager here, only the configuration. One provider has a stored key and
// the others none, so both states of the status label and of the Test button are seen side by
// side.
TEST(ProviderKeysPage, WidgetsShowNamesAddressesAndKeyStatus) {
    SettingsFile store("[providers.deepseek]\napi_key = \"sk-stored-deepseek\"\n");
    ProviderKeysSettingsPage page(store.config(), nullptr);
    ProviderKeyWidget* deepseek = page.provider_widget("deepseek");
    ProviderKeyWidget* openai = page.provider_widget("openai");
    // Every check below dereferences these pointers, so a provider without a widget has to end the
    // test here instead of crashing it.
    ASSERT_TRUE(deepseek && openai && page.provider_widget("qwen"));
    EXPECT_EQ(deepseek->name_label()->text(), QStringLiteral("DeepSeek"));
    EXPECT_EQ(openai->name_label()->text(), QStringLiteral("OpenAI"));
    EXPECT_EQ(openai->key_field()->placeholderText(),
              QStringLiteral("Enter your OpenAI API key..."));
    EXPECT_EQ(openai->key_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(deepseek->status_label()->text(), QStringLiteral("Configured"));
    EXPECT_TRUE(deepseek->test_button()->isEnabled());
    EXPECT_EQ(openai->status_label()->text(), QStringLiteral("Not configured"));
    EXPECT_FALSE(openai->test_button()->isEnabled());

    // One click flips two things together: the field shows plain text and the button changes its
    // own face. Revealing a key must not count as an edit, which the empty pending changes at the
    // end confirm.
    openai->show_button()->click();
    EXPECT_EQ(openai->key_field()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(openai->show_button()->text(), QStringLiteral("🙈"));
    // The stored key equals the field: nothing to report.
    EXPECT_TRUE(page.get_pending_changes().empty());
}

TEST(ProviderKeysPage, TypedKeysAreTrimmedRecordedAndWrittenProtected) {
    SettingsFile store("[providers.qwen]\napi_key = \"qwen-key-0001\"\n");
    ProviderKeysSettingsPage page(store.config(), nullptr);
    // The spy is attached after the constructor has loaded the stored qwen key, so its count holds
    // only what the typing below causes.
    QSignalSpy changed(&page, &BaseSettingsPage::settings_changed);
    // The blanks on both sides are part of the case. The signal, the pending change and the saved
    // value must all carry "sk-typed-key-123" without them, while the field is given the text with
    // them.
    page.provider_widget("openai")->key_field()->setText("  sk-typed-key-123  ");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("providers.openai.api_key"));
    EXPECT_EQ(changed[0][1].value<Value>(), Value("sk-typed-key-123"));
    EXPECT_EQ(page.provider_widget("openai")->status_label()->text(), QStringLiteral("Configured"));
    EXPECT_EQ(page.get_pending_changes(),
              (ValueMap{{"providers.openai.api_key", "sk-typed-key-123"}}));

    ASSERT_TRUE(apply_page(page, store.config()));
    // npos means the plain key appears nowhere in the file. The read through saved() further down
    // still returns it in plain, so the file holds it in a protected form that can be turned back.
    EXPECT_EQ(store.file_text().find("sk-typed-key-123"), std::string::npos);
    // The key typed into the file by hand stays as it is: only changed keys are written.
    EXPECT_NE(store.file_text().find("qwen-key-0001"), std::string::npos);
    EXPECT_EQ(store.saved()->get("providers.openai.api_key"), Value("sk-typed-key-123"));
    EXPECT_EQ(store.saved()->get("providers.qwen.api_key"), Value("qwen-key-0001"));
}

// The line under the description says where saved keys are kept, for each answer of the
// keyring.
TEST(ProviderKeysPage, SaysWhereTheKeysAreKept) {
    using Mode = testing::FakeSecretStorage::Mode;
    // With keyring false the configuration is given a null keyring, so mode plays no part in that
    // case. The field starts is only the beginning of the expected label; the rest of the text is
    // left open.
    struct Case {
        const char* name;
        bool keyring;
        Mode mode;
        QString starts;
    };
    // The first and the last case expect the same text by different ways: one has no keyring
    // object at all, the other has one that reports itself absent. Both must fall back to the
    // encrypted settings file.
    const Case cases[] = {
        {"no keyring on this system", false, Mode::ANSWERS,
         QStringLiteral("Keys are stored encrypted in the settings file")},
        {"a keyring that answers", true, Mode::ANSWERS,
         QStringLiteral("Keys are stored in the desktop keyring (Secret Service)")},
        {"no Secret Service on the bus", true, Mode::ABSENT,
         QStringLiteral("Keys are stored encrypted in the settings file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        auto keyring = std::make_shared<testing::FakeSecretStorage>();
        // The mode is set before the configuration is built, so the keyring gives this answer from
        // the first time it is asked.
        keyring->set_mode(c.mode);
        ConfigManager config(dir.path(), std::make_shared<testing::FakeDataProtection>(),
                             c.keyring ? keyring : nullptr);
        // The label is read right after the page is built, with no event loop in between, so the
        // keyring's answer has to be in before the page is created.
        ASSERT_TRUE(config.wait_for_secrets(5s));
        ProviderKeysSettingsPage page(config, nullptr);
        EXPECT_TRUE(page.storage_label()->text().startsWith(c.starts))
            << page.storage_label()->text().toStdString();
    }
}

// A keyring that refuses a key once the dialog is open: the page says so when the store
// announces the change.
TEST(ProviderKeysPage, FollowsWhereKeysGoWhileTheDialogIsOpen) {
    // Locals are destroyed in reverse order, so the dialog, the store and the configuration are
    // gone before the folder they work in.
    testing::TempDir dir;
    auto keyring = std::make_shared<testing::FakeSecretStorage>();
    ConfigManager config(dir.path(), std::make_shared<testing::FakeDataProtection>(), keyring);
    ASSERT_TRUE(config.wait_for_secrets(5s));
    SettingsStore store(config);
    SettingsDialog dialog(store, nullptr, nullptr);
    // The same label pointer is read again after the refusal, so the page has to change the text
    // in place and not build a new label.
    QLabel* label = dialog.provider_keys_page->storage_label();
    ASSERT_TRUE(label->text().contains(QStringLiteral("desktop keyring (Secret Service)")));

    // The keyring answers until the dialog is open and refuses from here on. The order below
    // matters: the key is set and saved, the wait lets the refusal arrive, and only then is the
    // change announced, so that the page finds the new state when it looks.
    keyring->set_mode(testing::FakeSecretStorage::Mode::REFUSES);
    ASSERT_TRUE(config.set("providers.qwen.api_key", "qwen-key-0001"));
    ASSERT_TRUE(config.save());
    ASSERT_TRUE(config.wait_for_secrets(5s));
    // The key was written through the configuration and not through the store, so the test sends
    // the store's signal itself.
    emit store.changed(SettingsSection::PROVIDERS);
    EXPECT_TRUE(
        label->text().startsWith(QStringLiteral("The desktop keyring refused the last key")))
        << label->text().toStdString();
}

TEST(ProviderKeysPage, ValidationOfTheEnteredKeys) {
    SettingsFile store;
    ProviderKeysSettingsPage page(store.config(), nullptr);
    page.provider_widget("openai")->set_key("pk-123456789");
    page.provider_widget("qwen")->set_key("short");
    page.provider_widget("deepseek")->set_key("long-enough-key");
    // "pk-123456789" is long enough and fails on its prefix alone; "short" fails on its length.
    // The deepseek key has no "sk-" either and passes, so the prefix rule doesn't hold for every
    // provider. The messages are compared in order, OpenAI before Qwen.
    EXPECT_EQ(
        page.validate_settings(),
        (ValidationResult{
            false, {"OpenAI API key should start with 'sk-'", "Qwen API key seems too short"}}));
}

TEST(ProviderKeysPage, ClearAllLeavesTheEmptyKeysForApply) {
    SettingsFile store("[providers.deepseek]\napi_key = \"sk-stored-deepseek\"\n");
    ProviderKeysSettingsPage page(store.config(), nullptr);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    page.clear_all_button()->click();
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("All provider keys cleared"));
    EXPECT_EQ(page.provider_widget("deepseek")->status_label()->text(),
              QStringLiteral("Not configured"));
    // Only deepseek is pending: openai and qwen had no stored key, so emptying their fields
    // changes nothing. The cleared key stays a pending change until the page is applied.
    EXPECT_EQ(page.get_pending_changes(), (ValueMap{{"providers.deepseek.api_key", ""}}));
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("providers.deepseek.api_key"), Value(""));
}

// The user's own model servers: a preset fills name and address, Apply writes the table with
// the key protected, an address off this computer over plain http is refused, and a removed
// server leaves the file.
TEST(ProviderKeysPage, ModelServersAreAddedFromPresetsAndWrittenOnApply) {
    SettingsFile store;
    ProviderKeysSettingsPage page(store.config(), nullptr);
    ASSERT_EQ(page.preset_box()->count(), 5);
    EXPECT_EQ(page.preset_box()->itemText(1), QStringLiteral("Ollama (http://127.0.0.1:11434/v1)"));
    EXPECT_EQ(page.preset_box()->itemText(4), QStringLiteral("Other OpenAI-compatible server"));

    // Each entry is an index in the preset box with the name and address it must fill in. The last
    // one leaves the name blank and gives only the start of an address for the user to complete.
    const struct {
        int preset;
        const char* name;
        const char* address;
    } presets[] = {
        {0, "llama.cpp server", "http://127.0.0.1:8080/v1"},
        {1, "Ollama", "http://127.0.0.1:11434/v1"},
        {2, "LM Studio", "http://127.0.0.1:1234/v1"},
        {3, "vLLM", "http://127.0.0.1:8000/v1"},
        {4, "", "https://"},
    };
    QSignalSpy changed(&page, &BaseSettingsPage::settings_changed);
    // The presets are added in index order and each new row goes to the back, so rows[i] below is
    // the row made from preset i.
    for (const auto& preset : presets) {
        page.preset_box()->setCurrentIndex(preset.preset);
        page.add_button()->click();
        CustomProviderWidget* row = page.custom_provider_widgets().back();
        EXPECT_EQ(row->name_field()->text(), QString::fromUtf8(preset.name));
        EXPECT_EQ(row->base_url_field()->text(), QString::fromUtf8(preset.address));
        EXPECT_TRUE(row->enabled_box()->isChecked());
    }
    // Adding a row reports one change, even though it fills in both a name and an address.
    EXPECT_EQ(changed.count(), 5);
    // This is a copy of the list, so the indices stay valid while rows are removed from the page.
    // Removal goes from the back, and a row is not touched again once its remove button was
    // clicked.
    const std::vector<CustomProviderWidget*> rows = page.custom_provider_widgets();
    // The id comes from the name in lower case, with the dot and the blank turned into hyphens:
    // "llama.cpp server" gives "llama-cpp-server".
    EXPECT_EQ(rows[0]->id(), "llama-cpp-server");
    EXPECT_EQ(rows[1]->id(), "ollama");

    // The blank one is not finished: no name, no host.
    EXPECT_FALSE(page.validate_settings().first);
    // One unfinished row is enough to refuse the whole Apply, although the other four are
    // complete.
    EXPECT_FALSE(apply_page(page, store.config()));
    rows[4]->remove_button()->click();
    // A server elsewhere must be reached over https.
    rows[3]->base_url_field()->setText(QStringLiteral("http://192.168.1.50:8000/v1"));
    // An address in the local network is still another computer, so plain http is refused for it,
    // while the loopback rows pass with http. With the blank row gone this is the only problem
    // left, and its text begins with the row's name.
    const ValidationResult refused = page.validate_settings();
    ASSERT_FALSE(refused.first);
    ASSERT_EQ(refused.second.size(), 1U);
    EXPECT_NE(refused.second[0].find("vLLM: Plain http:// is only allowed to this computer"),
              std::string::npos)
        << refused.second[0];
    rows[3]->remove_button()->click();
    // The three remaining rows now differ on purpose: one untouched, one with a key, one switched
    // off. The comparison after Apply thereby covers the key and the enabled flag as well as name
    // and address.
    rows[2]->enabled_box()->setChecked(false);
    rows[1]->key_field()->setText(QStringLiteral("  sk-ollama-secret-42 "));
    ASSERT_TRUE(page.validate_settings().first);
    ASSERT_TRUE(apply_page(page, store.config()));

    EXPECT_EQ(store.file_text().find("sk-ollama-secret-42"), std::string::npos)
        << store.file_text();
    EXPECT_NE(store.file_text().find("[ai_services.custom_providers.ollama]"), std::string::npos)
        << store.file_text();
    const auto saved = store.saved();
    const std::vector<CustomProvider> written = read_custom_providers(*saved);
    ASSERT_EQ(written.size(), 3U);
    EXPECT_EQ(written[0], (CustomProvider{"llama-cpp-server", "llama.cpp server",
                                          "http://127.0.0.1:8080/v1", "", true}));
    EXPECT_EQ(written[1], (CustomProvider{"ollama", "Ollama", "http://127.0.0.1:11434/v1",
                                          "sk-ollama-secret-42", true}));
    EXPECT_EQ(written[2],
              (CustomProvider{"lm-studio", "LM Studio", "http://127.0.0.1:1234/v1", "", false}));
    EXPECT_TRUE(page.get_pending_changes().empty());

    // Read back by a new page, and removed.
    store.reopen();
    ProviderKeysSettingsPage again(store.config(), nullptr);
    ASSERT_EQ(again.custom_provider_widgets().size(), 3U);
    EXPECT_EQ(again.custom_provider_widgets()[1]->key_field()->text(),
              QStringLiteral("sk-ollama-secret-42"));
    EXPECT_EQ(again.custom_provider_widgets()[1]->key_field()->echoMode(), QLineEdit::Password);
    again.custom_provider_widgets()[0]->remove_button()->click();
    ASSERT_TRUE(apply_page(again, store.config()));
    EXPECT_EQ(read_custom_providers(*store.saved()).size(), 2U);
    // The search is for the name's spelling with a dot. The id is written with hyphens and would
    // not match, so this checks that the table's content went too.
    EXPECT_EQ(store.file_text().find("llama.cpp"), std::string::npos) << store.file_text();
}

// Runs the page's key tests against a local server in place of the real providers. The order of
// the members matters: the page holds a plain pointer to the facade and the facade uses the store,
// so each is declared after what it needs and destroyed before it.
class ProviderTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        AIServiceOptions options;
        // Every provider gets its own path on the one server, so all requests land in the same
        // queue of replies and the same count.
        options.provider_addresses = {{"deepseek", provider_server.base_url()},
                                      {"openai", provider_server.base_url() + "/v1"},
                                      {"qwen", provider_server.base_url() + "/compatible-mode/v1"}};
        facade = std::make_unique<AIServiceManager>(store.config(), nullptr, options);
        page = std::make_unique<ProviderKeysSettingsPage>(store.config(), facade.get());
    }
    ChatTestServer provider_server;
    SettingsFile store;
    std::unique_ptr<AIServiceManager> facade;
    std::unique_ptr<ProviderKeysSettingsPage> page;
};

TEST_F(ProviderTestRun, ATestRunsOffTheMainThreadWithTheKeyInTheField) {
    // The delay keeps the test running while the next lines look at the disabled button and
    // testing(). If the click waited for the reply on the main thread, both would already be back
    // to normal by then.
    provider_server.enqueue(ChatReply::text("OK").after(800ms));
    ProviderKeyWidget* deepseek = page->provider_widget("deepseek");
    deepseek->set_key("sk-field-key-1");
    QSignalSpy finished(page.get(), &ProviderKeysSettingsPage::provider_test_finished);
    QSignalSpy status(page.get(), &BaseSettingsPage::status_update);
    deepseek->test_button()->click();
    EXPECT_FALSE(deepseek->test_button()->isEnabled());
    EXPECT_TRUE(page->testing());
    // wait() runs the event loop, through which the result reaches the page. It returns true only
    // for a signal sent during the wait, which the delayed reply ensures.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(deepseek->status_label()->text(), QStringLiteral("Test passed"));
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("DeepSeek connection test passed"));
    EXPECT_TRUE(deepseek->test_button()->isEnabled());
    ASSERT_EQ(provider_server.request_count(), 1u);
    // The store has no key and nothing was applied, so the header can only have come from the
    // field.
    EXPECT_EQ(provider_server.requests()[0].header("Authorization"), "Bearer sk-field-key-1");
}

TEST_F(ProviderTestRun, FailedTestsAndTestAll) {
    // Replies are handed out in the order they are queued, so the 401 is meant for deepseek and
    // the OK for qwen. This works because Test All goes through the providers one after another in
    // that order and skips openai, which has no key.
    provider_server.enqueue(ChatReply::http_error(401, "Invalid API key"));
    provider_server.enqueue(ChatReply::text("OK"));
    page->provider_widget("deepseek")->set_key("sk-bad-key-12");
    page->provider_widget("qwen")->set_key("qwen-good-key");
    QSignalSpy finished(page.get(), &ProviderKeysSettingsPage::provider_test_finished);
    page->test_all_button()->click();
    // One wait may end after the first result, so the loop goes on until both are in. The ASSERT
    // leaves the test on a timeout, without which the loop would not end.
    while (finished.count() < 2) {
        ASSERT_TRUE(finished.wait(10000));
    }
    EXPECT_EQ(finished[0][0].toString(), QStringLiteral("deepseek"));
    EXPECT_EQ(finished[1][0].toString(), QStringLiteral("qwen"));
    // The label gives a general reason and not the server's own "Invalid API key".
    EXPECT_EQ(page->provider_widget("deepseek")->status_label()->text(),
              QStringLiteral("Test failed: Connection failed"));
    EXPECT_EQ(page->provider_widget("qwen")->status_label()->text(), QStringLiteral("Test passed"));
    EXPECT_EQ(provider_server.request_count(), 2u);
}

TEST_F(ProviderTestRun, TestAllWithoutKeysOnlyTellsSo) {
    QSignalSpy status(page.get(), &BaseSettingsPage::status_update);
    page->test_all();
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("No providers configured to test"));
    // The second argument of status_update is the colour of the message: this one for a notice,
    // another for a failure.
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("#ffc107"));
    EXPECT_FALSE(page->testing());
    EXPECT_EQ(provider_server.request_count(), 0u);
}

// The login manager with a recorded browser and its session file in the store's folder.
struct Account {
    explicit Account(SettingsFile& store) {
        SimpleAuthManagerOptions options;
        // The lambda keeps a pointer to this Account, so the object must not be copied or moved
        // and has to outlive any login made through the manager. It reads browser_works at the
        // time of the call, so a test can change the answer after construction.
        options.open_browser = [this](const std::string& url) {
            opened.push_back(url);
            return browser_works;
        };
        options.session_file = store.dir() / "session.json";
        manager = std::make_shared<SimpleAuthManager>(
            store.protection(), std::string("https://login.example.com"), &store.config(), options);
    }
    std::vector<std::string> opened;
    bool browser_works = true;
    std::shared_ptr<SimpleAuthManager> manager;
};

TEST(AuthPage, WithoutManagerEverythingIsDisabled) {
    SettingsFile store;
    AuthSettingsPage page(store.config(), nullptr);
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Authentication Not Available"));
    EXPECT_FALSE(page.auth_button()->isEnabled());
    // The page is never shown, so isVisible() would be false for every child. isHidden() tells
    // whether the block itself was hidden.
    EXPECT_TRUE(page.user_block()->isHidden());
    EXPECT_TRUE(page.get_pending_changes().empty());
    // With nothing to write, applying still succeeds, so a missing manager does not make an Apply
    // fail.
    EXPECT_TRUE(apply_page(page, store.config()));
}

TEST(AuthPage, LoginThenCallbackThenRefreshThenLogout) {
    SettingsFile store;
    Account account(store);
    AuthSettingsPage page(store.config(), account.manager);
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Not Logged In"));
    EXPECT_EQ(page.auth_button()->text(), QStringLiteral("Login"));
    EXPECT_TRUE(page.user_block()->isHidden());

    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    // The click only opens the browser. The login is completed by handle_callback below, which
    // brings the key, the user name and the email.
    page.auth_button()->click();
    ASSERT_EQ(account.opened.size(), 1u);
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Browser opened for login"));

    ASSERT_TRUE(account.manager->handle_callback("gw-user-key", "ana", "ana@example.com"));
    // The page is told to read the manager's state again; the labels are checked right after this
    // call.
    page.refresh_auth_status();
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Logged In"));
    EXPECT_EQ(page.auth_button()->text(), QStringLiteral("Logout"));
    EXPECT_FALSE(page.user_block()->isHidden());
    EXPECT_EQ(page.username_label()->text(), QStringLiteral("Username: ana"));
    EXPECT_EQ(page.email_label()->text(), QStringLiteral("Email: ana@example.com"));
    // The time differs from run to run, so only its form is checked: date, blank, and time with
    // seconds.
    EXPECT_TRUE(page.login_time_label()->text().contains(QRegularExpression(
        QStringLiteral("^Login Time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))))
        << page.login_time_label()->text().toStdString();

    QSignalSpy logged_out(&page, &AuthSettingsPage::logged_out);
    // The same button now logs out, and it does so before click() returns, as the checks below run
    // with no event loop in between.
    page.auth_button()->click();
    EXPECT_FALSE(account.manager->is_authenticated());
    EXPECT_EQ(logged_out.count(), 1);
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Logged out successfully"));
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Not Logged In"));
}

TEST(AuthPage, ABrowserThatDoesNotOpenIsReported) {
    SettingsFile store;
    Account account(store);
    account.browser_works = false;
    AuthSettingsPage page(store.config(), nullptr);
    // The page starts without a manager, with its button disabled, and must become usable when one
    // is handed in later.
    page.set_auth_manager(account.manager);
    EXPECT_TRUE(page.auth_button()->isEnabled());
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    // open_browser returns false here, so the login fails at its first step and the page reports
    // it in the colour for errors.
    page.auth_button()->click();
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Failed to start login process"));
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("#dc3545"));
}

}  // namespace
}  // namespace dorvella::ui
