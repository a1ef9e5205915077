// The General and Hotkeys pages: what loading records, what a change records, validation,
// apply into the store and the file, resets, and start at login through the OS layer.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_shell_registration.h"
#include "platform/posix/shell_registration_posix.h"
#include "services/system/autostart_setting.h"
#include "settings_test_support.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"

namespace dorvella::ui {
namespace {

using testing::SettingsStore;

TEST(GeneralPage, LoadingDefaultsRecordsMinimizeToTrayOnly) {
    SettingsStore store;
    GeneralSettingsPage page(store.config());
    EXPECT_FALSE(page.auto_start_checkbox()->isChecked());
    EXPECT_TRUE(page.minimize_to_tray_checkbox()->isChecked());
    EXPECT_EQ(page.get_pending_changes(), (ValueMap{{"ui.system_tray.minimize_to_tray", true}}));
    EXPECT_FALSE(page.has_restart_required_changes());
    EXPECT_EQ(page.auto_start_checkbox()->text(), GeneralSettingsPage::auto_start_label());
    EXPECT_EQ(page.auto_start_checkbox()->text(), QStringLiteral("Start at login"));
}

TEST(GeneralPage, StoredValuesAreShownAndChangesRecordedWithTheirRestartFlag) {
    SettingsStore store(
        "[system]\nauto_start = true\n[ui.system_tray]\nminimize_to_tray = false\n");
    GeneralSettingsPage page(store.config());
    EXPECT_TRUE(page.auto_start_checkbox()->isChecked());
    EXPECT_FALSE(page.minimize_to_tray_checkbox()->isChecked());
    EXPECT_EQ(page.get_pending_changes(), (ValueMap{{"system.auto_start", true}}));

    QSignalSpy changed(&page, &BaseSettingsPage::settings_changed);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    page.auto_start_checkbox()->setChecked(false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("system.auto_start"));
    EXPECT_EQ(status[0][0].toString(),
              QStringLiteral("Change marked (restart required): system.auto_start"));
    EXPECT_EQ(status[0][1].toString(), QStringLiteral("orange"));
    EXPECT_EQ(page.restart_required_changes(), (std::vector<std::string>{"system.auto_start"}));

    page.minimize_to_tray_checkbox()->setChecked(true);
    EXPECT_EQ(status[1][0].toString(),
              QStringLiteral("Change marked: ui.system_tray.minimize_to_tray"));
    EXPECT_EQ(status[1][1].toString(), QStringLiteral("blue"));
    EXPECT_EQ(page.validate_settings(), (ValidationResult{true, {}}));
}

TEST(GeneralPage, ApplyWritesAndSavesThePendingValues) {
    SettingsStore store;
    GeneralSettingsPage page(store.config());
    page.auto_start_checkbox()->setChecked(true);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    ASSERT_TRUE(page.apply_settings());
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("General settings applied successfully"));
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(true));
    EXPECT_EQ(store.saved()->get("ui.system_tray.minimize_to_tray"), Value(true));
}

TEST(GeneralPage, ResetShowsTheDefaultsAndLeavesThemForApply) {
    SettingsStore store(
        "[system]\nauto_start = true\n[ui.system_tray]\nminimize_to_tray = false\n");
    GeneralSettingsPage page(store.config());
    page.reset_to_defaults();
    EXPECT_FALSE(page.auto_start_checkbox()->isChecked());
    EXPECT_TRUE(page.minimize_to_tray_checkbox()->isChecked());
    ASSERT_TRUE(page.apply_settings());
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(false));
    EXPECT_EQ(store.saved()->get("ui.system_tray.minimize_to_tray"), Value(true));
}

// The real freedesktop backend under a private XDG_CONFIG_HOME: the autostart entry appears
// when the applied setting is on and disappears when it is off.
TEST(GeneralPage, AppliedStartAtLoginCreatesAndRemovesTheAutostartEntry) {
    SettingsStore store;
    testing::TempDir xdg;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
    auto setting = std::make_shared<AutostartSetting>(
        std::make_shared<platform::XdgShellRegistration>(), "/opt/dorvella/dorvella");
    const auto entry = xdg.path() / "autostart" / "dorvella.desktop";
    {
        GeneralSettingsPage page(store.config(),
                                 [setting](bool enabled) { return setting->apply(enabled); });
        page.auto_start_checkbox()->setChecked(true);
        ASSERT_TRUE(page.apply_settings());
        ASSERT_TRUE(std::filesystem::exists(entry));
        std::ifstream in(entry);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("/opt/dorvella/dorvella"), std::string::npos) << text.str();

        page.clear_pending_changes();
        page.auto_start_checkbox()->setChecked(false);
        ASSERT_TRUE(page.apply_settings());
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    // At the next start the controller makes the entry follow the stored setting.
    ASSERT_TRUE(store.config().set("system.auto_start", true));
    EXPECT_TRUE(setting->sync(store.config()));
    EXPECT_TRUE(std::filesystem::exists(entry));
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(GeneralPage, AFailingAutostartEntryFailsTheApplyButKeepsTheStoredValue) {
    SettingsStore store;
    auto shell = std::make_shared<testing::FakeShellRegistration>();
    shell->autostart_answer = platform::OsError{5, "RegSetValueExW", "Access is denied."};
    AutostartSetting setting(shell, "C:\\Dorvella\\dorvella.exe");
    GeneralSettingsPage page(store.config(), [&](bool enabled) { return setting.apply(enabled); });
    page.auto_start_checkbox()->setChecked(true);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    EXPECT_FALSE(page.apply_settings());
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("orange"));
    EXPECT_EQ(shell->autostarts(), (std::vector<testing::FakeShellRegistration::Autostart>{
                                       {true, "C:\\Dorvella\\dorvella.exe"}}));
    EXPECT_EQ(store.saved()->get("system.auto_start"), Value(true));

    // A change of the tray switch alone does not touch the entry.
    page.clear_pending_changes();
    page.minimize_to_tray_checkbox()->setChecked(false);
    shell->autostart_answer.reset();
    EXPECT_TRUE(page.apply_settings());
    EXPECT_EQ(shell->autostarts().size(), 1u);
}

class HotkeyPageTest : public ::testing::Test {
protected:
    explicit HotkeyPageTest(const std::string& toml = "") : store(toml) {
        hotkeys.load_from_config_manager(store.config());
        page = std::make_unique<HotkeySettingsPage>(store.config(), hotkeys);
    }
    QLineEdit* field() { return page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW); }
    QLabel* mark() { return page->status_mark(HotkeyAction::SHOW_FLOATING_WINDOW); }

    SettingsStore store;
    KeystrandHotkeyConfig hotkeys;
    std::unique_ptr<HotkeySettingsPage> page;
};

TEST_F(HotkeyPageTest, LoadingShowsTheDefaultAndRecordsIt) {
    EXPECT_EQ(field()->text(), QStringLiteral("win+alt+o"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("win+alt+o"));
    EXPECT_EQ(mark()->text(), QStringLiteral("✓"));
    EXPECT_EQ(page->get_pending_changes(),
              (ValueMap{{"hotkeys.show_floating_window", "win+alt+o"}}));
    ASSERT_EQ(page->conflict_list()->count(), 1);
    EXPECT_EQ(page->conflict_list()->item(0)->text(), QStringLiteral("✓ No conflicts detected"));
    EXPECT_FALSE(page->auto_resolve_button()->isEnabled());
}

TEST_F(HotkeyPageTest, EachTextGetsItsMarkAndIsRecordedAsTyped) {
    struct Row {
        const char* text;
        const char* mark;
        const char* tip;
    };
    for (const Row& row :
         {Row{"win+alt", "✗", "Invalid hotkey format"}, Row{"ctrl+alt+o", "✓", "Hotkey is valid"},
          Row{"WIN+SHIFT+V", "✓", "Hotkey is valid"},
          Row{"win+foo+o", "✗", "Invalid hotkey format"}, Row{"", "⚠", "Hotkey is empty"},
          Row{" win+alt+p ", "✓", "Hotkey is valid"}}) {
        field()->setText(QString::fromUtf8(row.text));
        EXPECT_EQ(mark()->text(), QString::fromUtf8(row.mark)) << row.text;
        EXPECT_EQ(mark()->toolTip(), QString::fromUtf8(row.tip)) << row.text;
        EXPECT_EQ(page->get_pending_changes(),
                  (ValueMap{{"hotkeys.show_floating_window", row.text}}));
    }
}

TEST_F(HotkeyPageTest, ApplyStoresTheTrimmedTextAndRefusesAnInvalidOne) {
    field()->setText(" win+shift+k ");
    QSignalSpy status(page.get(), &BaseSettingsPage::status_update);
    ASSERT_TRUE(page->apply_settings());
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Hotkey settings applied successfully"));
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+shift+k"));
    EXPECT_EQ(hotkeys.get_hotkey_config(HotkeyAction::SHOW_FLOATING_WINDOW)->hotkey_string,
              "win+shift+k");

    field()->setText("win+alt");
    EXPECT_EQ(
        page->validate_settings(),
        (ValidationResult{false, {"Invalid hotkey format for show_floating_window: win+alt"}}));
    EXPECT_FALSE(page->apply_settings());
    EXPECT_EQ(status.last()[0].toString(),
              QStringLiteral(
                  "Validation failed: Invalid hotkey format for show_floating_window: win+alt"));
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("red"));
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+shift+k"));
}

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
    EXPECT_GE(changed.count(), 1);
    ASSERT_TRUE(page->apply_settings());
    EXPECT_EQ(store.saved()->get("hotkeys.show_floating_window"), Value("win+alt+o"));
}

}  // namespace
}  // namespace dorvella::ui
