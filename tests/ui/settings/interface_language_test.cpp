// The interface's language chosen on the General page: Apply changes the running program's
// texts at once (the open dialog's pages among them), back and forth, with no restart; and the
// setting "system" follows the system's language.

#include <QTest>

#include <gtest/gtest.h>

#include "settings_test_support.h"
#include "ui/interface_language.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/windows/settings/settings_dialog.h"

namespace dorvella::ui {
namespace {

using testing::SettingsFile;

TEST(InterfaceLanguage, TheGeneralPageChoiceAppliesAtApply) {
    SettingsFile file("[ui]\nlanguage = \"en\"\n");
    dorvella::SettingsStore settings(file.config());
    InterfaceLanguage language(settings);
    SettingsDialog dialog(settings);
    GeneralSettingsPage& page = *dialog.general_page;
    QGroupBox* group = page.findChildren<QGroupBox*>().front();
    EXPECT_EQ(language.current(), "en");
    EXPECT_EQ(group->title(), "Application Settings");
    EXPECT_EQ(page.language_selector()->currentData().toString(), "en");

    const auto choose = [&](const char* code) {
        QComboBox* selector = page.language_selector();
        const int index = selector->findData(QString::fromUtf8(code));
        selector->setCurrentIndex(index);
        emit selector->activated(index);
        dialog.apply_button()->click();
        QCoreApplication::processEvents();  // LanguageChange is posted
    };
    choose("zh_CN");
    EXPECT_EQ(language.current(), "zh_CN");
    EXPECT_EQ(group->title(), QStringLiteral("应用程序设置"));
    EXPECT_EQ(page.voice_enabled_checkbox()->text(), QStringLiteral("向浮动窗口听写"));
    EXPECT_EQ(page.language_selector()->itemText(0), QStringLiteral("跟随系统"));
    // The languages keep their own names in either language.
    EXPECT_EQ(page.language_selector()->itemText(2), QStringLiteral("中文"));

    choose("en");
    EXPECT_EQ(language.current(), "en");
    EXPECT_EQ(group->title(), "Application Settings");
    EXPECT_EQ(page.voice_enabled_checkbox()->text(), "Dictate into the floating window");
}

TEST(InterfaceLanguage, SystemFollowsTheSystemLocale) {
    struct Case {
        const char *setting, *locale, *language;
    };
    for (const Case& c :
         {Case{"system", "zh_CN", "zh_CN"}, Case{"system", "zh_TW", "zh_CN"},
          Case{"system", "en_US", "en"}, Case{"system", "de_DE", "en"}, Case{"system", "C", "en"},
          Case{"en", "zh_CN", "en"}, Case{"zh_CN", "en_US", "zh_CN"}}) {
        EXPECT_EQ(InterfaceLanguage::resolve(c.setting, c.locale), c.language)
            << c.setting << " " << c.locale;
    }
}

}  // namespace
}  // namespace dorvella::ui
