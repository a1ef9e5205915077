// The settings dialog: tabs and first state, the draft and when Apply is enabled, Apply through
// the settings store (one save, the changed sections announced once each, nothing on an edit),
// validation and a store that refuses a value, OK, Cancel, Reset to Defaults, export and import,
// and backups.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "settings_test_support.h"
#include "ui/settings/pages/agent_settings_page.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/windows/settings/settings_dialog.h"

namespace dorvella::ui {
namespace {

using testing::RecordedPrompts;
using testing::SettingsFile;

// Drives a real settings dialog through its widgets, buttons and public methods, over a settings
// file in a temporary folder. Each fixture writes its starting TOML, builds a settings store over
// that configuration and opens the dialog on the store; the derived fixtures differ only in the
// TOML. The tests look at results in up to three places: the live configuration, a second one
// opened from the saved file, and the announcements caught by a signal spy, which sections() turns
// into a list in order of emission. Message boxes and file dialogs are answered and recorded by
// `prompts`, whose list grows until a test clears it.
std::vector<SettingsSection> sections(const QSignalSpy& spy) {
    std::vector<SettingsSection> out;
    for (const QList<QVariant>& call : spy) {
        // Argument 0 of the signal is the section. Repeats are kept, so comparing the whole list
        // with an expected one checks both the order and that no section was announced twice.
        out.push_back(call[0].value<SettingsSection>());
    }
    return out;
}

class DialogTest : public ::testing::Test {
protected:
    // The default argument is needed: TEST_F builds its fixture without arguments. With an empty
    // text no settings.toml is written at all, which lets tests take the file's existence as the
    // sign of a save.
    explicit DialogTest(const std::string& toml = "") : store(toml) { open(); }
    void open() {
        // The store works on the same ConfigManager that store.config() returns, so tests can read
        // live values there without going through the dialog.
        settings = std::make_unique<dorvella::SettingsStore>(store.config());
        dialog = std::make_unique<SettingsDialog>(*settings);
        // Has to happen before a test clicks anything, so that boxes are recorded and answered
        // instead of shown.
        dialog->set_prompts(prompts.prompts());
    }
    // Looked up through the dialog on each call, so no test keeps a pointer to a field of its own.
    QLineEdit* hotkey_field() {
        return dialog->hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW);
    }

    // The order of these members matters, as they are destroyed from the last to the first. The
    // dialog goes before the settings store it was built on, before `prompts`, whose callbacks
    // hold a pointer to it, and before the file and its folder.
    SettingsFile store;
    RecordedPrompts prompts;
    std::unique_ptr<dorvella::SettingsStore> settings;
    std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(DialogTest, TabsWindowAndFirstState) {
    // Fatal on failure, because the loop below asks for exactly five titles.
    ASSERT_EQ(dialog->tab_widget()->count(), 5);
    QStringList titles;
    for (int i = 0; i < 5; ++i) {
        titles << dialog->tab_widget()->tabText(i);
    }
    EXPECT_EQ(titles,
              (QStringList{"General", "Authentication", "Hotkeys", "Agents", "Provider Keys"}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Dorvella - Settings"));
    // Modal for no other window: the floating window keeps taking keyboard input.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog->minimumSize(), QSize(700, 500));
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Ready"));
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_FALSE(dialog->has_pending_changes());
    EXPECT_TRUE(dialog->get_pending_changes().empty());

    dialog->show_page(SettingsPage::HOTKEYS);
    // Compared by widget and not by index, so this ties each SettingsPage value to its page
    // whatever the tab order; the order itself is checked by the titles above.
    EXPECT_EQ(dialog->tab_widget()->currentWidget(), dialog->hotkey_page);
    dialog->show_page(SettingsPage::PROVIDER_KEYS);
    EXPECT_EQ(dialog->tab_widget()->currentWidget(), dialog->provider_keys_page);
}

TEST_F(DialogTest, ApplyIsEnabledExactlyWhileTheDraftDiffersFromTheStore) {
    QSignalSpy changed(settings.get(), &dorvella::SettingsStore::changed);
    dialog->general_page->auto_start_checkbox()->setChecked(true);
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    // The whole map is compared: one edit must give exactly one entry, keyed by the setting's
    // dotted path.
    EXPECT_EQ(dialog->get_pending_changes(), (ValueMap{{"system.auto_start", true}}));
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Change marked: system.auto_start"));

    // Back to the stored value: nothing to apply.
    dialog->general_page->auto_start_checkbox()->setChecked(false);
    // Pending means different from the stored value, not touched. Going from false to true and
    // back to false therefore leaves an empty draft.
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_FALSE(dialog->has_pending_changes());

    // Editing never reaches the running components: nothing is announced before Apply.
    hotkey_field()->setText("win+shift+k");
    dialog->agent_page->prompt_edit()->setPlainText("Into English, please.");
    // The spy was attached before the first edit, so zero covers the check box, the hotkey and the
    // prompt together.
    EXPECT_EQ(changed.count(), 0);
    // The fixture wrote no settings file, so one found here could only come from a save.
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "settings.toml"));
}

TEST_F(DialogTest, ApplySavesOnceAndAnnouncesEachChangedSectionOnce) {
    QSignalSpy changed(settings.get(), &dorvella::SettingsStore::changed);
    dialog->general_page->auto_start_checkbox()->setChecked(true);
    hotkey_field()->setText("win+shift+k");
    // A second edit of the same field. The draft keeps only the last value, so win+shift+j is
    // saved and HOTKEYS is still announced once.
    hotkey_field()->setText("win+shift+j");
    // No agent has been chosen, so this edits the one the page shows first; the saved key below
    // shows that it is `translation`.
    dialog->agent_page->prompt_edit()->setPlainText("Into English, please.");
    dialog->apply_button()->click();

    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("All settings applied successfully"));
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_EQ(sections(changed),
              (std::vector<SettingsSection>{SettingsSection::SYSTEM, SettingsSection::HOTKEYS,
                                            SettingsSection::AGENTS}));
    // Start at login applies at once: no restart notice.
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_FALSE(dialog->has_pending_changes());
    // The page keeps its own pending state beside the dialog's, and both must be cleared by a
    // successful Apply.
    EXPECT_FALSE(dialog->general_page->has_pending_changes());

    // saved() opens a second ConfigManager over the file, so these checks read what was written to
    // disk and not what the live store holds in memory.
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+shift+j"));
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(true));
    EXPECT_EQ(store.saved()->get("agents.translation.prompt"), Value("Into English, please."));
    // Only what was edited is in the file.
    EXPECT_TRUE(store.saved()->get("ui").is_null());

    // Apply again without an edit: nothing is written or announced.
    changed.clear();
    // Called directly because the Apply button is disabled by now, and click() on a disabled Qt
    // button does nothing.
    dialog->apply_changes();
    EXPECT_EQ(changed.count(), 0);

    // Only the changed section is announced.
    dialog->agent_page->temperature_slider()->setValue(70);
    // The spy was cleared above and the call in between announced nothing, so whatever it holds
    // after this click belongs to the slider edit alone.
    dialog->apply_button()->click();
    EXPECT_EQ(sections(changed), (std::vector<SettingsSection>{SettingsSection::AGENTS}));
}

TEST_F(DialogTest, AnInvalidChangeIsRefusedWithTheValidatorsMessages) {
    hotkey_field()->clear();
    dialog->apply_button()->click();
    // Fatal on failure, since the next lines index into the list.
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Validation Error"));
    EXPECT_EQ(prompts.boxes[0].text,
              QStringLiteral(
                  "Cannot apply settings:\nhotkeys.show_floating_window: Invalid hotkey format"));
    // A refused Apply keeps the draft, which still differs from the store, so the button stays
    // enabled for another try.
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Settings not applied"));
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "settings.toml"));

    // OK shows the same warning and keeps the dialog open with the draft, so the user sees why.
    dialog->show();
    dialog->ok_button()->click();
    // The list was not cleared after the first refusal: one box from Apply and one from OK make
    // two.
    EXPECT_EQ(prompts.boxes.size(), 2u);
    // Means something only because show() was called first; a dialog that was never shown is not
    // visible either way.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(hotkey_field()->text(), QString());
    EXPECT_TRUE(dialog->has_pending_changes());

    // Mended, OK applies and closes.
    hotkey_field()->setText("ctrl+alt+h");
    dialog->ok_button()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("ctrl+alt+h"));
}

TEST_F(DialogTest, CancelHidesAndKeepsEveryPendingChange) {
    dialog->show();
    dialog->general_page->auto_start_checkbox()->setChecked(true);
    // A copy taken before Cancel, to be compared with the draft after the dialog is shown again.
    const ValueMap before = dialog->get_pending_changes();
    dialog->cancel_button()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The same dialog object is shown again, not a new one. Hiding must not drop the draft, and
    // showing must not reload the pages from the store.
    dialog->show();
    EXPECT_TRUE(dialog->general_page->auto_start_checkbox()->isChecked());
    EXPECT_EQ(dialog->get_pending_changes(), before);
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "settings.toml"));
}

// `agents` is a text in this file, so no agent setting can be stored under it.
class RefusingStoreDialogTest : public DialogTest {
protected:
    // The text has to go in through the base constructor, which writes the file and opens the
    // dialog before this body would run.
    RefusingStoreDialogTest() : DialogTest("agents = \"not a table\"\n") {}
};

TEST_F(RefusingStoreDialogTest, AValueTheStoreCannotTakeLeavesEverythingAsItWas) {
    dialog->agent_page->prompt_edit()->setPlainText("Prompt.");
    // This second change could be stored on its own. It is here to show that it is held back
    // together with the refused prompt.
    dialog->general_page->minimize_to_tray_checkbox()->setChecked(false);
    QSignalSpy changed(settings.get(), &dorvella::SettingsStore::changed);
    dialog->apply_button()->click();
    // One commit: either all of the draft is saved or none of it.
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Settings not applied"));
    EXPECT_EQ(dialog->status_label()->styleSheet(), QStringLiteral("color: red;"));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    // Names the setting that could not be stored, by its dotted path; the tray setting is not
    // mentioned.
    EXPECT_EQ(prompts.boxes[0].text,
              QStringLiteral("Cannot apply settings:\nCould not set agents.translation.prompt"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(dialog->has_pending_changes());
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    EXPECT_TRUE(dialog->agent_page->has_pending_changes());
    // Value() is the null value get() gives for a setting that is not there. The tray change must
    // be missing from the file, and on the next line from the live configuration too, so nothing
    // of the failed commit stays behind in memory.
    EXPECT_EQ(store.saved()->get("ui.system_tray.minimize_to_tray"), Value());
    EXPECT_EQ(store.config().get("ui.system_tray.minimize_to_tray"), Value());
    EXPECT_EQ(store.saved()->get("agents"), Value("not a table"));
}

TEST_F(DialogTest, ResetToDefaultsAsksAndLeavesTheDefaultsForApply) {
    // Stores a hotkey other than the default first, so that the reset has something to change.
    hotkey_field()->setText("win+shift+k");
    dialog->apply_button()->click();
    // Empties the list so that the count below covers the reset question only.
    prompts.boxes.clear();

    prompts.answer_yes = false;
    dialog->reset_button()->click();
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(
        prompts.boxes[0].text,
        QStringLiteral("Are you sure you want to reset all settings to defaults?\nThis action "
                       "cannot be undone."));
    // The answer was no, so the field still shows the stored hotkey.
    EXPECT_EQ(hotkey_field()->text(), QStringLiteral("win+shift+k"));

    prompts.answer_yes = true;
    dialog->reset_all_to_defaults();
    EXPECT_EQ(hotkey_field()->text(), QStringLiteral("win+alt+o"));
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Settings reset to defaults"));
    // Reset fills the draft and saves nothing: the default win+alt+o differs from the stored
    // win+shift+k, hence there is something to apply.
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    dialog->apply_button()->click();
    // get() gives null for a setting missing from the file, so this shows that the default is
    // written out as a value and the entry is not merely removed.
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+alt+o"));
}

class SecretDialogTest : public DialogTest {
protected:
    // The key starts in the clear in the file, beside an agent with a name outside ASCII and a
    // gateway address.
    SecretDialogTest()
        : DialogTest(
              "[providers.openai]\napi_key = \"sk-secret-openai-1\"\n[agents.summary]\nname = "
              "\"摘要\"\nprompt = \"Summarize.\"\n[ai_services]\nai_gateway_url = "
              "\"http://localhost:3000/v1\"\n") {}
};

TEST_F(SecretDialogTest, ExportHoldsNoKeyInTheClearAndImportRestoresIt) {
    const auto file = store.dir() / "export.json";
    ASSERT_TRUE(dialog->export_config(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("sk-secret-openai-1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"摘要\""), std::string::npos) << text;  // raw UTF-8, indent 2
    // The search text stops at the opening quote of the key's value, since what follows is the
    // protected form, which the test does not spell out.
    EXPECT_NE(text.find("\n  \"providers\": {\n    \"openai\": {\n      \"api_key\": \""),
              std::string::npos)
        << text;

    // Another configuration, then the import brings the key back.
    ASSERT_TRUE(store.config().set("providers.openai.api_key", "sk-other"));
    // Set straight on the configuration and before the spy exists, so these changes are not
    // counted. Only a key and a prompt are altered, which is why the import announces PROVIDERS
    // and AGENTS and nothing for the unchanged gateway address.
    ASSERT_TRUE(store.config().set("agents.summary.prompt", "Changed."));
    QSignalSpy changed(settings.get(), &dorvella::SettingsStore::changed);
    ASSERT_TRUE(dialog->import_config(file));
    // The import is committed like an Apply: saved, and the running components are told.
    EXPECT_EQ(sections(changed),
              (std::vector<SettingsSection>{SettingsSection::PROVIDERS, SettingsSection::AGENTS}));
    // The second configuration shares the fake data protection with the live one, so it can open
    // the key that was saved protected.
    EXPECT_EQ(store.saved()->get("providers.openai.api_key"), Value("sk-secret-openai-1"));
    EXPECT_EQ(store.config().get("providers.openai.api_key"), Value("sk-secret-openai-1"));
    EXPECT_EQ(store.config().get("agents.summary.prompt"), Value("Summarize."));
    EXPECT_EQ(dialog->provider_keys_page->provider_widget("openai")->key(), "sk-secret-openai-1");
    ASSERT_TRUE(store.config().save());
    // Searches the raw text of the file. It held the key in the clear at the start of the test and
    // must no longer do so after a save.
    EXPECT_EQ(store.file_text().find("sk-secret-openai-1"), std::string::npos);
}

TEST_F(SecretDialogTest, ImportRefusesMissingInvalidAndForeignFiles) {
    EXPECT_FALSE(dialog->import_config(store.dir() / "missing.json"));

    const auto invalid = store.dir() / "invalid.json";
    // Well-formed JSON with a hotkey made of modifiers only, so it is the value that is refused.
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the import reads it.
    std::ofstream(invalid) << R"({"hotkeys": {"show_floating_window": "win+alt"}})";
    EXPECT_FALSE(dialog->import_config(invalid));
    const auto broken = store.dir() / "broken.json";
    std::ofstream(broken) << "{not json";
    EXPECT_FALSE(dialog->import_config(broken));
    // Still null: neither refused file left its hotkey behind.
    EXPECT_EQ(store.config().get("hotkeys.show_floating_window"), Value());

    // A key protected for another user does not open here: it is left out, the rest is taken.
    const auto foreign = store.dir() / "foreign.json";
    {
        SettingsFile other("[providers.qwen]\napi_key = \"x\"\n");
        // Protected by an instance built with an argument, while the fixture's own is built
        // without one, so the fixture cannot open the result. 12 is the length of "qwen-other-1"
        // without its terminating zero.
        auto blob = testing::FakeDataProtection(0x11).protect(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>("qwen-other-1"), 12));
        ASSERT_TRUE(blob);
        // The protected bytes can have any value, so they are put into the JSON string as Base64.
        const QByteArray sealed = QByteArray(reinterpret_cast<const char*>(blob->data()),
                                             static_cast<qsizetype>(blob->size()))
                                      .toBase64();
        std::ofstream(foreign) << R"({"providers": {"qwen": {"api_key": ")" << sealed.toStdString()
                               << R"("}}, "system": {"debug_mode": true}})";
    }
    ASSERT_TRUE(dialog->import_config(foreign));
    EXPECT_EQ(store.config().get("providers.qwen.api_key"), Value());
    EXPECT_EQ(store.config().get("system.debug_mode"), Value(true));
    // An import is laid over the present settings: the file does not mention openai, so its key
    // stays.
    EXPECT_EQ(store.config().get("providers.openai.api_key"), Value("sk-secret-openai-1"));
}

TEST_F(SecretDialogTest, BackupsAreListedAndRestored) {
    const auto backup = dialog->create_config_backup("before edit");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->parent_path(), store.dir() / "backups");
    // The label becomes part of the file name with its space dropped: "before edit" gives
    // "beforeedit".
    EXPECT_TRUE(backup->filename().string().starts_with("settings_beforeedit_"));
    const ValueList backups = dialog->list_config_backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(*backups[0].as_map()->find("path"), Value(backup->string()));

    dialog->provider_keys_page->provider_widget("openai")->set_key("sk-new-key-999");
    dialog->apply_button()->click();
    // Makes sure that the new key really was stored; otherwise finding the old one after the
    // restore would prove nothing.
    ASSERT_EQ(store.config().get("providers.openai.api_key"), Value("sk-new-key-999"));

    ASSERT_TRUE(dialog->restore_config_backup(*backup));
    EXPECT_EQ(store.config().get("providers.openai.api_key"), Value("sk-secret-openai-1"));
    // The page must be refreshed by the restore as well, or it would still show the key typed
    // before.
    EXPECT_EQ(dialog->provider_keys_page->provider_widget("openai")->key(), "sk-secret-openai-1");
    EXPECT_FALSE(dialog->restore_config_backup(store.dir() / "nothing.toml"));
    EXPECT_EQ(*dialog->get_default_config().find("hotkeys"),
              Value(ValueMap{{"show_floating_window", "win+alt+o"}}));
}

// Reads in binary mode, so comparisons are byte for byte with no line-end conversion. A file that
// cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A backup is restored only when it passes the checks an Apply makes; the settings file and
// the store stay as they were otherwise.
TEST_F(SecretDialogTest, ARestoredBackupMustPassTheChecksOfApply) {
    // The fixture wrote this file, so the comparison below is between real contents and not two
    // empty strings.
    const auto before = file_text(store.dir() / "settings.toml");
    const auto bad = store.dir() / "backups" / "settings_bad_20260101-000000-000.toml";
    // No backup was made in this test, so the folder may not be there yet, and an output stream
    // does not create folders.
    std::filesystem::create_directories(bad.parent_path());
    std::ofstream(bad) << "[hotkeys]\nshow_floating_window = \"win+alt\"\n"
                          "[ai_services]\nai_gateway_url = \"ftp://example.org\"\n";
    EXPECT_FALSE(dialog->restore_config_backup(bad));
    EXPECT_EQ(file_text(store.dir() / "settings.toml"), before);
    EXPECT_EQ(store.config().get("hotkeys.show_floating_window"), Value());
    EXPECT_EQ(store.config().get("providers.openai.api_key"), Value("sk-secret-openai-1"));
}

// Nesting is refused while the file is read, whatever its depth: a file of brackets as large
// as an import may be is refused like a slightly too deep one, and nothing is stored.
TEST_F(SecretDialogTest, ImportRefusesDeepNesting) {
    // Builds an object whose one member is the number 1 inside `depth` arrays. The brackets are
    // balanced, so the text is valid JSON and only its depth can be the reason for refusing it.
    const auto deep = [&](std::size_t depth, const std::string& name) {
        const auto file = store.dir() / name;
        std::ofstream(file) << "{\"system\": " << std::string(depth, '[') << "1"
                            << std::string(depth, ']') << "}";
        return file;
    };
    const auto before = file_text(store.dir() / "settings.toml");
    EXPECT_FALSE(dialog->import_config(deep(70, "deep.json")));
    // 7 * 1024 * 1024 is 7,340,032 brackets on each side, a file of about 14 MiB. A reader that
    // called itself once for each level before checking the depth would run out of stack here.
    EXPECT_FALSE(dialog->import_config(deep(7 * 1024 * 1024, "huge.json")));
    EXPECT_EQ(file_text(store.dir() / "settings.toml"), before);
}

TEST_F(SecretDialogTest, TheDialogsButtonsExportImportBackUpAndRestoreWithAMessage) {
    const QString exported = QString::fromStdString((store.dir() / "out.json").string());

    // Cancelled file dialogs change nothing and say nothing.
    dialog->export_button()->click();
    dialog->import_button()->click();
    // `files` is empty, so both file dialogs answer with an empty name, which means cancelled.
    // Each still records one "file" box, and two in all shows that no message followed.
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[0].kind, "file");
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "out.json"));
    prompts.boxes.clear();

    prompts.files = {exported};
    dialog->export_button()->click();
    // The file dialog is recorded first and the message second, so the message is at index 1 in
    // the checks that follow a file dialog.
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].kind, "information");
    EXPECT_EQ(prompts.boxes[1].text, QStringLiteral("The settings were exported to:\n") + exported);
    EXPECT_TRUE(std::filesystem::exists(store.dir() / "out.json"));
    prompts.boxes.clear();

    dialog->backup_button()->click();
    // Backing up asks for no file name, so the message is the only box.
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].kind, "information");
    ASSERT_EQ(dialog->list_config_backups().size(), 1u);
    // Kept for the restore at the end of this test. The size check above makes the index valid.
    const QString backup = QString::fromStdString(
        *dialog->list_config_backups()[0].as_map()->find("path")->as_string());
    EXPECT_TRUE(prompts.boxes[0].text.endsWith(backup)) << prompts.boxes[0].text.toStdString();
    prompts.boxes.clear();

    // A change applied, then the export imported again brings the exported prompt back.
    dialog->agent_page->agent_combo()->setCurrentIndex(
        dialog->agent_page->agent_combo()->findData("summary"));
    // The agent is chosen first because the edit goes to whichever agent the combo box shows.
    dialog->agent_page->prompt_edit()->setPlainText("Changed.");
    dialog->apply_button()->click();
    // Each file dialog takes its answer out of the list, so the list is filled again before every
    // click that opens one.
    prompts.files = {exported};
    dialog->import_button()->click();
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].kind, "information");
    EXPECT_EQ(store.saved()->get("agents.summary.prompt"), Value("Summarize."));
    // The pages show the stored values again.
    dialog->agent_page->agent_combo()->setCurrentIndex(
        dialog->agent_page->agent_combo()->findData("summary"));
    EXPECT_EQ(dialog->agent_page->prompt_edit()->toPlainText(), QStringLiteral("Summarize."));
    EXPECT_FALSE(dialog->has_pending_changes());
    prompts.boxes.clear();

    // A file that is no export is refused with a warning.
    const auto junk = store.dir() / "junk.json";
    std::ofstream(junk) << "{not json";
    prompts.files = {QString::fromStdString(junk.string())};
    dialog->import_button()->click();
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].kind, "warning");
    prompts.boxes.clear();

    // Changes the key after the backup was made, so that the restore has an older value to bring
    // back.
    dialog->provider_keys_page->provider_widget("openai")->set_key("sk-after-backup-1");
    dialog->apply_button()->click();
    prompts.files = {backup};
    dialog->restore_button()->click();
    // One file dialog and one message: restoring asks no further question.
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].kind, "information");
    EXPECT_EQ(store.config().get("providers.openai.api_key"), Value("sk-secret-openai-1"));
}

}  // namespace
}  // namespace dorvella::ui
