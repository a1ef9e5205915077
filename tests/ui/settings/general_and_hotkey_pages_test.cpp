// The General and Hotkeys pages: loading records nothing, what an edit records, validation,
// apply into the store and the file, resets, start at login through the OS layer, and the
// hotkey field that takes a pressed combination.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_shell_registration.h"
#include "platform/posix/shell_registration_posix.h"
#include "services/system/autostart_setting.h"
#include "settings_test_support.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/settings/pages/hotkey_capture_edit.h"
#include "ui/settings/pages/hotkey_settings_page.h"

namespace dorvella::ui {
namespace {

using testing::apply_page;
using testing::SettingsFile;

// With nothing stored the page shows the defaults, start at login off and minimize to tray on.
// Filling the widgets with them must not look like an edit.
TEST(GeneralPage, LoadingDefaultsRecordsNothing) {
    SettingsFile store;
    GeneralSettingsPage page(store.config());
    EXPECT_FALSE(page.auto_start_checkbox()->isChecked());
    EXPECT_TRUE(page.minimize_to_tray_checkbox()->isChecked());
    EXPECT_TRUE(page.get_pending_changes().empty());
    EXPECT_EQ(page.auto_start_checkbox()->text(), GeneralSettingsPage::auto_start_label());
    EXPECT_EQ(page.auto_start_checkbox()->text(), QStringLiteral("Start at login"));
}

TEST(GeneralPage, StoredValuesAreShownAndEditsRecorded) {
    SettingsFile store("[system]\nauto_start = true\n[ui.system_tray]\nminimize_to_tray = false\n");
    GeneralSettingsPage page(store.config());
    EXPECT_TRUE(page.auto_start_checkbox()->isChecked());
    EXPECT_FALSE(page.minimize_to_tray_checkbox()->isChecked());
    EXPECT_TRUE(page.get_pending_changes().empty());

    // The spies are connected after the page has loaded, so index 0 in each belongs to the first
    // edit and index 1 to the second.
    QSignalSpy changed(&page, &BaseSettingsPage::settings_changed);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    page.auto_start_checkbox()->setChecked(false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("system.auto_start"));
    // Start at login follows the setting as soon as it is applied: no restart is announced.
    EXPECT_EQ(status[0][0].toString(), QStringLiteral("Change marked: system.auto_start"));
    EXPECT_EQ(status[0][1].toString(), QStringLiteral("blue"));
    // The record holds the edited key alone, under its full dotted path. The tray switch, also
    // loaded from the file, stays out of it until it is toggled.
    EXPECT_EQ(page.get_pending_changes(), (ValueMap{{"system.auto_start", false}}));

    page.minimize_to_tray_checkbox()->setChecked(true);
    EXPECT_EQ(status[1][0].toString(),
              QStringLiteral("Change marked: ui.system_tray.minimize_to_tray"));
    EXPECT_EQ(status[1][1].toString(), QStringLiteral("blue"));
    EXPECT_EQ(page.validate_settings(), (ValidationResult{true, {}}));
}

TEST(GeneralPage, ApplyWritesAndSavesWhatWasEditedOnly) {
    SettingsFile store;
    GeneralSettingsPage page(store.config());
    page.auto_start_checkbox()->setChecked(true);
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(true));
    // A key that was never edited stays absent from the file and reads as a null Value, even
    // though the page shows its default as checked.
    EXPECT_EQ(store.saved()->get("ui.system_tray.minimize_to_tray"), Value());
}

TEST(GeneralPage, ResetShowsTheDefaultsAndLeavesThemForApply) {
    // Both stored values are the opposite of their defaults, so the reset has to move both
    // switches, and the apply has to write both defaults out as values.
    SettingsFile store("[system]\nauto_start = true\n[ui.system_tray]\nminimize_to_tray = false\n");
    GeneralSettingsPage page(store.config());
    page.reset_to_defaults();
    EXPECT_FALSE(page.auto_start_checkbox()->isChecked());
    EXPECT_TRUE(page.minimize_to_tray_checkbox()->isChecked());
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(false));
    EXPECT_EQ(store.saved()->get("ui.system_tray.minimize_to_tray"), Value(true));
}

// Dictation's settings: the stored values are shown (the defaults without any), an edit is
// recorded under its `voice` key and applied to the file, a hotkey without a modifier is
// refused.
TEST(GeneralPage, TheProxyIsCheckedAndWritten) {
    SettingsFile store;
    GeneralSettingsPage page(store.config());
    EXPECT_EQ(page.proxy_field()->text(), QStringLiteral("system"));
    EXPECT_TRUE(page.get_pending_changes().empty());
    // One example for each way to fail: no scheme, a scheme that is not accepted, and a scheme
    // without a host.
    for (const char* refused : {"proxy:3128", "ftp://proxy", "http://"}) {
        SCOPED_TRACE(refused);
        page.proxy_field()->clear();
        // Typed key by key, since QLineEdit emits textEdited for a user's input but not for
        // setText() or clear(). The edit is noticed whichever change signal the page listens to.
        QTest::keyClicks(page.proxy_field(), QString::fromLatin1(refused));
        EXPECT_FALSE(page.validate_settings().first);
        EXPECT_FALSE(apply_page(page, store.config()));
    }
    page.proxy_field()->clear();
    QTest::keyClicks(page.proxy_field(), QStringLiteral(" socks5h://127.0.0.1:1080 "));
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("network.proxy"), Value("socks5h://127.0.0.1:1080"));
    // Emptied, it follows the system again.
    page.proxy_field()->selectAll();
    // Deleting the selection with a key is a user's edit, unlike clear(). The empty field is
    // stored as the word "system", not as an empty string.
    QTest::keyClick(page.proxy_field(), Qt::Key_Delete);
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("network.proxy"), Value("system"));
}

TEST(GeneralPage, VoiceDictationSettings) {
    {
        // The first block covers an empty store: dictation on, win+alt+v, language "auto" and 60
        // as the longest recording. The rest of the test starts from stored values that differ
        // from all four.
        SettingsFile store;
        GeneralSettingsPage page(store.config());
        EXPECT_TRUE(page.voice_enabled_checkbox()->isChecked());
        EXPECT_EQ(page.voice_hotkey_field()->text(), QStringLiteral("win+alt+v"));
        EXPECT_EQ(page.voice_language_selector()->currentData().toString(), "auto");
        EXPECT_EQ(page.voice_max_time_spinbox()->value(), 60);
        EXPECT_TRUE(page.get_pending_changes().empty());
    }
    SettingsFile store(
        "[voice]\nenabled = false\nhotkey = \"ctrl+alt+d\"\nlanguage = \"de\"\n"
        "max_recording_time = 30\n");
    GeneralSettingsPage page(store.config());
    EXPECT_FALSE(page.voice_enabled_checkbox()->isChecked());
    EXPECT_EQ(page.voice_hotkey_field()->text(), QStringLiteral("ctrl+alt+d"));
    EXPECT_EQ(page.voice_language_selector()->currentData().toString(), "de");
    EXPECT_EQ(page.voice_max_time_spinbox()->value(), 30);
    EXPECT_TRUE(page.get_pending_changes().empty());

    page.voice_enabled_checkbox()->setChecked(true);
    page.voice_hotkey_field()->clear();
    // The text arrives as single characters without modifiers, so it is typed into the field and
    // not taken as a pressed combination.
    QTest::keyClicks(page.voice_hotkey_field(), "win+shift+v");
    page.voice_max_time_spinbox()->setValue(120);
    const int english = page.voice_language_selector()->findData("en");
    // findData gives -1 for a missing entry, and setCurrentIndex(-1) would silently clear the
    // selection, so the test stops here instead.
    ASSERT_GE(english, 0);
    page.voice_language_selector()->setCurrentIndex(english);
    // QComboBox emits activated only when a user picks an entry, not for setCurrentIndex. Emitting
    // it by hand stands in for that choice.
    emit page.voice_language_selector()->activated(english);
    EXPECT_EQ(page.validate_settings(), (ValidationResult{true, {}}));
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("voice.enabled"), Value(true));
    EXPECT_EQ(store.saved()->get("voice.hotkey"), Value("win+shift+v"));
    EXPECT_EQ(store.saved()->get("voice.language"), Value("en"));
    // Compared as a number, so it does not matter whether the file gives back an integer or a
    // floating-point value.
    EXPECT_EQ(store.saved()->get("voice.max_recording_time").to_number(), 120.0);

    page.voice_hotkey_field()->clear();
    // F4 is a known key but has no modifier, and that alone makes it invalid. The other voice
    // fields are still valid, hence exactly one error.
    QTest::keyClicks(page.voice_hotkey_field(), "F4");
    const ValidationResult refused = page.validate_settings();
    EXPECT_FALSE(refused.first);
    ASSERT_EQ(refused.second.size(), 1u);
    EXPECT_NE(refused.second[0].find("Invalid voice hotkey: F4"), std::string::npos);
}

// The real freedesktop backend under a private XDG_CONFIG_HOME: the autostart entry appears
// when the applied setting is on and disappears when it is off.
TEST(GeneralPage, AppliedStartAtLoginCreatesAndRemovesTheAutostartEntry) {
    SettingsFile store;
    testing::TempDir xdg;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the text that getenv points to. Afterwards the
    // old pointer serves only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
    auto setting = std::make_shared<AutostartSetting>(
        std::make_shared<platform::XdgShellRegistration>(), "/opt/dorvella/dorvella");
    const auto entry = xdg.path() / "autostart" / "dorvella.desktop";
    {
        // The page knows nothing of the desktop entry: it calls this function with the new switch
        // value when it is applied. The lambda holds its own shared_ptr, so the setting lives as
        // long as the page's callback.
        GeneralSettingsPage page(store.config(),
                                 [setting](bool enabled) { return setting->apply(enabled); });
        page.auto_start_checkbox()->setChecked(true);
        ASSERT_TRUE(apply_page(page, store.config()));
        ASSERT_TRUE(std::filesystem::exists(entry));
        std::ifstream in(entry);
        std::stringstream text;
        text << in.rdbuf();
        // The entry has to name the program path given to AutostartSetting, or the login would
        // have nothing to start.
        EXPECT_NE(text.str().find("/opt/dorvella/dorvella"), std::string::npos) << text.str();

        // Starts the second edit from an empty record, so the next apply carries only the switch
        // going off.
        page.clear_pending_changes();
        page.auto_start_checkbox()->setChecked(false);
        ASSERT_TRUE(apply_page(page, store.config()));
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    // At the next start the controller makes the entry follow the stored setting.
    ASSERT_TRUE(store.config().set("system.auto_start", true));
    EXPECT_TRUE(setting->sync(store.config()));
    EXPECT_TRUE(std::filesystem::exists(entry));
    // A variable that was unset before is removed again and not set to "", which keeps the two
    // states apart for the tests that follow in this process.
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(GeneralPage, AFailingAutostartEntryFailsTheApplyButKeepsTheStoredValue) {
    SettingsFile store;
    // The fake records each autostart call and answers with the error set below, so the failure
    // path runs without touching the system.
    auto shell = std::make_shared<testing::FakeShellRegistration>();
    shell->autostart_answer = platform::OsError{5, "RegSetValueExW", "Access is denied."};
    // The page's callback captures this object by reference, so it must be declared before the
    // page and be destroyed after it.
    AutostartSetting setting(shell, "C:\\Dorvella\\dorvella.exe");
    GeneralSettingsPage page(store.config(), [&](bool enabled) { return setting.apply(enabled); });
    page.auto_start_checkbox()->setChecked(true);
    // Connected after the edit, so the blue "Change marked" message is not in it and the orange
    // one checked below comes from the apply.
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    EXPECT_FALSE(apply_page(page, store.config()));
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("orange"));
    EXPECT_EQ(shell->autostarts(), (std::vector<testing::FakeShellRegistration::Autostart>{
                                       {true, "C:\\Dorvella\\dorvella.exe"}}));
    // The value is stored although the entry failed. The setting keeps what the user chose, and a
    // later sync() can bring the entry in line with it.
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(true));

    // A change of the tray switch alone does not touch the entry.
    page.clear_pending_changes();
    page.minimize_to_tray_checkbox()->setChecked(false);
    // The fake would succeed from here on, so the apply passes on its own merits; the count below
    // staying at 1 shows that the callback was not run again.
    shell->autostart_answer.reset();
    EXPECT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(shell->autostarts().size(), 1u);
}

// Builds the store, the hotkey configuration and the page for one action, the floating window's
// hotkey. Derived fixtures pass other TOML to the constructor; the default argument lets the plain
// tests start with nothing stored.
class HotkeyPageTest : public ::testing::Test {
protected:
    explicit HotkeyPageTest(const std::string& toml = "") : store(toml) {
        // Must come before the page is made, which gets this configuration and would otherwise not
        // have the stored hotkeys behind it.
        hotkeys.load_from_config_manager(store.config());
        page = std::make_unique<HotkeySettingsPage>(store.config(), hotkeys);
    }
    QLineEdit* field() { return page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW); }
    QLabel* mark() { return page->status_mark(HotkeyAction::SHOW_FLOATING_WINDOW); }

    // The order matters: members are destroyed in reverse, so the page goes first, while the store
    // and the configuration it was given still exist.
    SettingsFile store;
    KeystrandHotkeyConfig hotkeys;
    std::unique_ptr<HotkeySettingsPage> page;
};

TEST_F(HotkeyPageTest, LoadingShowsTheDefaultAndRecordsNothing) {
    EXPECT_EQ(field()->text(), QStringLiteral("win+alt+o"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("win+alt+o"));
    EXPECT_EQ(mark()->text(), QStringLiteral("✓"));
    EXPECT_TRUE(page->get_pending_changes().empty());
    // An empty conflict list is never blank: it holds one row that says so. A count of 1 therefore
    // does not mean one conflict, and the auto-resolve button stays disabled.
    ASSERT_EQ(page->conflict_list()->count(), 1);
    EXPECT_EQ(page->conflict_list()->item(0)->text(), QStringLiteral("✓ No conflicts detected"));
    EXPECT_FALSE(page->auto_resolve_button()->isEnabled());
}

TEST_F(HotkeyPageTest, EachTextGetsItsMarkAndIsRecordedTrimmed) {
    struct Row {
        const char* text;
        const char* mark;
        const char* tip;
    };
    // Every key name of the one key table is accepted, also the second spellings.
    for (const Row& row :
         {Row{"win+alt", "✗", "Invalid hotkey format"}, Row{"ctrl+alt+o", "✓", "Hotkey is valid"},
          Row{"WIN+SHIFT+V", "✓", "Hotkey is valid"},
          Row{"win+foo+o", "✗", "Invalid hotkey format"}, Row{"", "⚠", "Hotkey is empty"},
          Row{" win+alt+p ", "✓", "Hotkey is valid"}, Row{"win+alt+'", "✓", "Hotkey is valid"},
          Row{"win+alt+leftbracket", "✓", "Hotkey is valid"},
          Row{"win+alt+home", "✓", "Hotkey is valid"},
          Row{"win+alt+f13", "✗", "Invalid hotkey format"}}) {
        field()->setText(QString::fromUtf8(row.text));
        // An empty field gets a warning mark of its own, apart from the cross for a malformed text
        // such as "win+alt", which has modifiers but no key.
        EXPECT_EQ(mark()->text(), QString::fromUtf8(row.mark)) << row.text;
        EXPECT_EQ(mark()->toolTip(), QString::fromUtf8(row.tip)) << row.text;
        // Malformed texts are recorded too; the mark only informs, and the refusal comes at
        // validation. Trimming is the one change made: " win+alt+p " becomes "win+alt+p", while
        // "WIN+SHIFT+V" keeps its capitals.
        EXPECT_EQ(
            page->get_pending_changes(),
            (ValueMap{{"hotkeys.show_floating_window", field()->text().trimmed().toStdString()}}));
    }
}

TEST_F(HotkeyPageTest, ApplyStoresTheTrimmedTextAndRefusesAnInvalidOne) {
    field()->setText(" win+shift+k ");
    ASSERT_TRUE(apply_page(*page, store.config()));
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+shift+k"));
    // Apply updates the shared hotkey configuration as well as the file, so both hold the same
    // trimmed text.
    EXPECT_EQ(hotkeys.get_hotkey_config(HotkeyAction::SHOW_FLOATING_WINDOW)->hotkey_string,
              "win+shift+k");

    field()->setText("win+alt");
    // The message names the action by its settings key and quotes the text at fault. The apply
    // that follows is refused as a whole, and the earlier win+shift+k stays in the file.
    EXPECT_EQ(
        page->validate_settings(),
        (ValidationResult{false, {"Invalid hotkey format for show_floating_window: win+alt"}}));
    EXPECT_FALSE(apply_page(*page, store.config()));
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+shift+k"));
}

// Starts from a stored hotkey that differs from the default win+alt+o, so a reset is visible and
// the conflict checks have a known combination to meet.
class StoredHotkeyPageTest : public HotkeyPageTest {
protected:
    StoredHotkeyPageTest()
        : HotkeyPageTest("[hotkeys]\nshow_floating_window = \"ctrl+shift+q\"\n") {}
};

TEST_F(StoredHotkeyPageTest, ResetPutsTheDefaultBackAndApplyStoresIt) {
    EXPECT_EQ(field()->text(), QStringLiteral("ctrl+shift+q"));
    QSignalSpy changed(page.get(), &BaseSettingsPage::settings_changed);
    page->reset_button()->click();
    EXPECT_EQ(field()->text(), QStringLiteral("win+alt+o"));
    // At least one announcement is asked for, not exactly one: what matters is that the reset
    // counts as a change and gives the apply something to write.
    EXPECT_GE(changed.count(), 1);
    ASSERT_TRUE(apply_page(*page, store.config()));
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+alt+o"));
}

TEST_F(StoredHotkeyPageTest, TwoSpellingsOfOneCombinationAreOneHotkey) {
    // "quote" and "'" name the same key: the stored hotkey and the typed one conflict wherever
    // they are compared, not only when the texts match.
    EXPECT_TRUE(hotkeys.has_hotkey_conflict("Ctrl + Shift + Q"));
    // Neither the order of the modifiers nor the case or the spaces around "+" make a difference.
    // Only another key does, as ctrl+shift+w shows.
    EXPECT_TRUE(hotkeys.has_hotkey_conflict("shift+ctrl+q"));
    EXPECT_FALSE(hotkeys.has_hotkey_conflict("ctrl+shift+w"));
    EXPECT_TRUE(same_hotkey("win+alt+'", "Alt + Win + QUOTE"));
    EXPECT_FALSE(same_hotkey("win+alt+'", "win+alt+comma"));
}

TEST(HotkeyCapture, APressedCombinationBecomesItsHotkeyText) {
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;  // nullptr: no hotkey, the key edits the text
    };
    // Meta is written as "win", and punctuation by name: the apostrophe becomes "quote". The last
    // four give no hotkey: a plain letter; Shift with a letter, which is ordinary typing; a
    // modifier pressed alone; and F13, which the page test above also refuses.
    const Press presses[] = {
        {Qt::Key_O, Qt::MetaModifier | Qt::AltModifier, "win+alt+o"},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "ctrl+shift+k"},
        {Qt::Key_F5, Qt::AltModifier, "alt+f5"},
        {Qt::Key_Apostrophe, Qt::MetaModifier | Qt::AltModifier, "win+alt+quote"},
        {Qt::Key_BracketLeft, Qt::ControlModifier, "ctrl+lbracket"},
        {Qt::Key_O, Qt::NoModifier, nullptr},
        {Qt::Key_O, Qt::ShiftModifier, nullptr},
        {Qt::Key_Alt, Qt::AltModifier, nullptr},
        {Qt::Key_F13, Qt::AltModifier, nullptr},
    };
    for (const Press& press : presses) {
        const auto text = HotkeyCaptureEdit::hotkey_text(press.key, press.modifiers);
        if (press.text == nullptr) {
            EXPECT_FALSE(text) << press.key;
        } else {
            // An ASSERT, because the optional is dereferenced on the next line.
            ASSERT_TRUE(text) << press.text;
            EXPECT_EQ(*text, QString::fromUtf8(press.text));
            // What the field writes is a hotkey the settings accept.
            EXPECT_TRUE(KeystrandHotkeyConfig().validate_hotkey_string(Value(text->toStdString())))
                << press.text;
        }
    }

    // Through the page: the press replaces the field's text and is recorded; typing still edits.
    SettingsFile store;
    KeystrandHotkeyConfig hotkeys;
    HotkeySettingsPage page(store.config(), hotkeys);
    QLineEdit* field = page.hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW);
    QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(field->text(), QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(page.get_pending_changes(),
              (ValueMap{{"hotkeys.show_floating_window", "ctrl+alt+j"}}));
    // Without a modifier the keys edit as usual: Backspace cuts "ctrl+alt+j" to "ctrl+alt+", and
    // the typed k completes it.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, "k");
    EXPECT_EQ(field->text(), QStringLiteral("ctrl+alt+k"));
    // The editing shortcuts keep editing: select all, then type over it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // Had Ctrl+A been captured, the field would read "ctrl+a" with these characters added to it.
    // Since it selects everything instead, the first character typed replaces the old text.
    QTest::keyClicks(field, "win+alt+u");
    EXPECT_EQ(field->text(), QStringLiteral("win+alt+u"));
}

}  // namespace
}  // namespace dorvella::ui
