// The interface's language chosen on the General page: Apply changes the running program's
// texts at once (the open dialog's pages among them), back and forth, with no restart; every
// text of every page is then in the chosen language; the problems that stop an Apply are shown
// in it too; and the setting "system" follows the system's language.

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>

#include "config/config_defaults.h"
#include "services/auth/simple_auth_manager.h"
#include "settings_test_support.h"
#include "ui/interface_language.h"
#include "ui/settings/pages/agent_settings_page.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/windows/settings/settings_dialog.h"
#include "ui/windows/settings/settings_validator.h"
#include "ui/windows/settings/shown_problem.h"

namespace dorvella::ui {
namespace {

using testing::SettingsFile;

// Chooses the interface's language on the General page and applies it, as the user does.
void choose_language(SettingsDialog& dialog, const char* code) {
    QComboBox* selector = dialog.general_page->language_selector();
    const int index = selector->findData(QString::fromUtf8(code));
    selector->setCurrentIndex(index);
    emit selector->activated(index);
    dialog.apply_button()->click();
    QCoreApplication::processEvents();  // LanguageChange is posted
}

bool has_chinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// Every text of the dialog a user reads, by widget and role: the title, tab names, captions,
// buttons, group titles, placeholders, tooltips, the entries of choices and lists.
std::string text_key(const QObject* owner, const std::string& role) {
    return std::string(owner->metaObject()->className()) + "@" +
           std::to_string(reinterpret_cast<std::uintptr_t>(owner)) + "." + role;
}

std::map<std::string, QString> shown_texts(QDialog& dialog) {
    std::map<std::string, QString> texts;
    const auto add = [&](QObject* owner, const std::string& role, const QString& text) {
        if (!text.isEmpty()) {
            texts[text_key(owner, role)] = text;
        }
    };
    add(&dialog, "title", dialog.windowTitle());
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        add(widget, "tooltip", widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            add(widget, "text", label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            add(widget, "text", button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            add(widget, "title", group->title());
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            add(widget, "placeholder", line->placeholderText());
        } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            add(widget, "placeholder", edit->placeholderText());
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < box->count(); ++i) {
                add(widget, "item" + std::to_string(i), box->itemText(i));
            }
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            for (int i = 0; i < list->count(); ++i) {
                add(widget, "item" + std::to_string(i), list->item(i)->text());
            }
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(widget, "tab" + std::to_string(i), tabs->tabText(i));
            }
        }
    }
    return texts;
}

// The texts that are the same in every language: values and names (an address, a hotkey, a
// provider's name, the proxy's value "system").
bool is_a_name_or_value(const QString& text) {
    static const QRegularExpression hotkey(QStringLiteral("^[a-z0-9]+(\\+[a-z0-9]+)+$"));
    // An address, or a server's name with its address.
    static const QRegularExpression address(QStringLiteral("^([^()]+ \\()?\\S+://\\S*\\)?$"));
    static const QStringList names{"DeepSeek", "OpenAI", "Qwen", "system"};
    return address.match(text).hasMatch() || hotkey.match(text).hasMatch() || names.contains(text);
}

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

// Every page through the real dialog: after Apply with 中文 every text that has English words
// shows Chinese (names and values aside), and after Apply with English every text is again as
// it was at first. The texts are those of a logged-in account, provider keys and model servers
// of the user's own, so that the pages' changing texts are there too.
TEST(InterfaceLanguage, EveryPageChangesItsTextsAtApplyAndBack) {
    SettingsFile file(R"([ui]
language = "en"
[providers.openai]
api_key = "sk-shown-as-dots-123"
[ai_services.custom_providers.ollama]
name = "Ollama"
base_url = "http://127.0.0.1:11434/v1"
[ai_services.custom_providers.work]
name = "Work server"
base_url = "https://llm.example.org/v1"
enabled = false
)");
    SimpleAuthManagerOptions options;
    options.open_browser = [](const std::string&) { return true; };
    options.session_file = file.dir() / "session.json";
    auto account = std::make_shared<SimpleAuthManager>(
        file.protection(), std::string("https://login.example.com"), &file.config(), options);
    ASSERT_TRUE(account->login());
    ASSERT_TRUE(account->handle_callback("gw-key", "ana", "ana@example.com"));
    dorvella::SettingsStore settings(file.config());
    InterfaceLanguage language(settings);
    SettingsDialog dialog(settings, nullptr, account);
    const std::string status_key = text_key(dialog.status_label(), "text");
    // The language choice names each language in its own.
    const std::string own_names[] = {
        text_key(dialog.general_page->language_selector(), "item1"),
        text_key(dialog.general_page->language_selector(), "item2"),
    };

    const std::map<std::string, QString> english = shown_texts(dialog);
    choose_language(dialog, "zh_CN");
    ASSERT_EQ(language.current(), "zh_CN");
    const std::map<std::string, QString> chinese = shown_texts(dialog);
    static const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}"));
    int translated = 0;
    for (const auto& [key, text] : english) {
        SCOPED_TRACE(key + " " + text.toStdString());
        ASSERT_TRUE(chinese.contains(key));
        if (!words.match(text).hasMatch() || is_a_name_or_value(text) ||
            std::find(std::begin(own_names), std::end(own_names), key) != std::end(own_names)) {
            continue;
        }
        EXPECT_TRUE(has_chinese(chinese.at(key))) << chinese.at(key).toStdString();
        ++translated;
    }
    EXPECT_GT(translated, 100);  // every page's texts were looked at, not only the General one
    EXPECT_EQ(chinese.size(), english.size());
    // The Apply's own message is in the new language.
    EXPECT_TRUE(has_chinese(dialog.status_label()->text()))
        << dialog.status_label()->text().toStdString();

    choose_language(dialog, "en");
    ASSERT_EQ(language.current(), "en");
    std::map<std::string, QString> again = shown_texts(dialog);
    EXPECT_EQ(again.at(status_key), "All settings applied successfully");
    again.erase(status_key);
    std::map<std::string, QString> first = english;
    first.erase(status_key);
    EXPECT_EQ(again, first);
}

// What the user reads when an Apply is refused, in Chinese: every line of the message box is the
// translation of the problem found, for the problems each page's controls can make, through the
// real dialog.
TEST(InterfaceLanguage, TheProblemsOfARefusedApplyAreShownInTheLanguage) {
    SettingsFile file("[ui]\nlanguage = \"zh_CN\"\n");
    dorvella::SettingsStore settings(file.config());
    InterfaceLanguage language(settings);
    ASSERT_EQ(language.current(), "zh_CN");
    SettingsDialog dialog(settings);
    testing::RecordedPrompts prompts;
    dialog.set_prompts(prompts.prompts());

    dialog.general_page->voice_hotkey_field()->setText("ctrl");
    emit dialog.general_page->voice_hotkey_field()->textEdited("ctrl");
    dialog.general_page->proxy_field()->setText("ftp://proxy");
    emit dialog.general_page->proxy_field()->textEdited("ftp://proxy");
    dialog.hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW)->setText("win+nokey");
    dialog.agent_page->prompt_edit()->setPlainText(" ");
    dialog.agent_page->enabled_checkbox()->setChecked(true);
    dialog.agent_page->hotkey_field()->setText(
        QString::fromStdString(keys::VoiceHotkey::default_value()));
    ProviderKeysSettingsPage& keys_page = *dialog.provider_keys_page;
    keys_page.provider_widget("openai")->key_field()->setText("abc");
    keys_page.provider_widget("deepseek")->key_field()->setText("short");
    const auto server = [&](const char* name, const char* address) {
        CustomProviderWidget* row = keys_page.add_custom_provider(kProviderPresets.size() - 1);
        row->name_field()->setText(name);
        row->base_url_field()->setText(address);
        emit row->edited();
    };
    server("", "https://unnamed.example.org/v1");
    server("Plain", "http://llm.example.org/v1");
    server("Files", "ftp://llm.example.org/v1");
    server("Nonsense", "nonsense");
    server("Numbers", "https://llm.example.org:99999/v1");

    EXPECT_FALSE(dialog.apply_changes());
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("验证错误"));
    const QStringList lines = prompts.boxes[0].text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.front(), QStringLiteral("无法应用设置："));
    // Every problem the controls above make: the voice hotkey, the proxy, the main hotkey, the
    // agent's prompt and its hotkey taken by the voice hotkey, two keys, five servers.
    EXPECT_GE(lines.size() - 1, 12);
    // English words the problems' own texts have, which a translated line no longer does.
    // English words of the problems' own texts (none of a setting's key), which a translated
    // line no longer has.
    static const QRegularExpression english(
        QStringLiteral("\\b(the|must|is|be|and|by|both|for|of|cannot|should|Invalid|seems|"
                       "needs|allowed|only|used|Hotkey|Port)\\b"));
    for (const QString& line : lines.mid(1)) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(has_chinese(line));
        EXPECT_FALSE(english.match(line).hasMatch());
    }
}

// Each problem the dialog's validator and the settings' own checks write is shown translated,
// the parts they fill in (keys, hotkeys) kept: the forms the dialog knows and the texts the
// checks write agree over every check.
TEST(InterfaceLanguage, EveryCheckOfTheSettingsWritesAProblemTheDialogTranslates) {
    SettingsFile file("[ui]\nlanguage = \"zh_CN\"\n");
    dorvella::SettingsStore settings(file.config());
    InterfaceLanguage language(settings);
    ASSERT_EQ(language.current(), "zh_CN");

    ValueMap draft;
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, Value>>{
             {"ui.language", Value("fr")},
             {"ui.floating_window.theme", Value("pink")},
             {"ui.floating_window.transparency", Value(150)},
             {"ui.floating_window.font_size", Value(40)},
             {"ui.floating_window.auto_focus", Value("yes")},
             {"ui.system_tray.minimize_to_tray", Value(3)},
             {"system.auto_start", Value("no")},
             {"hotkeys.show_floating_window", Value(" ")},
             {"hotkeys.other", Value(5)},
             {"hotkeys.a", Value("win+alt+q")},
             {"hotkeys.b", Value("win+alt+q")},
             {"ai.x.api_key", Value(" ")},
             {"ai.x.base_url", Value("no address")},
             {"ai.y.model", Value("")},
             {"ai.p.gateway_url", Value("https://same.example.org")},
             {"ai.q.gateway_url", Value("https://same.example.org")},
         }) {
        draft.insert_or_assign(key, value);
    }
    std::vector<std::string> problems = SettingsValidator().validate_all_settings(draft).second;
    ValueMap agents_draft;
    agents_draft.insert_or_assign("agents.translation.hotkey",
                                  Value(keys::VoiceHotkey::default_value()));
    agents_draft.insert_or_assign("hotkeys.show_floating_window",
                                  Value(keys::VoiceHotkey::default_value()));
    for (std::string& problem : hotkey_conflicts_across_settings(settings, agents_draft)) {
        problems.push_back(std::move(problem));
    }
    const ValueMap nested = nest_dotted_keys(ValueMap{
        {"ui.floating_window.font_size", Value(2.5)},
        {"voice.max_recording_time", Value(100000)},
        {"ui.floating_window.theme", Value(1)},
        {"voice.enabled", Value("on")},
        {"hotkeys.show_floating_window", Value("win+nokey")},
        {"network.proxy", Value(3)},
    });
    for (std::string& problem : validate_configuration(nested).second) {
        problems.push_back(std::move(problem));
    }
    ASSERT_GE(problems.size(), 20u);

    // English words of the problems' own texts (none of a setting's key).
    static const QRegularExpression english(
        QStringLiteral("\\b(the|must|is|be|and|by|both|of|cannot|Invalid|assigned|used|format|"
                       "number|from|table|empty|conflict|Hotkey)\\b"));
    for (const std::string& problem : problems) {
        SCOPED_TRACE(problem);
        const QString shown = shown_problem(problem);
        EXPECT_TRUE(has_chinese(shown)) << shown.toStdString();
        EXPECT_FALSE(english.match(shown).hasMatch()) << shown.toStdString();
    }
    // The parts a check fills in are kept as they are.
    EXPECT_TRUE(shown_problem("ui.floating_window.font_size: must be a whole number from 8 to 24")
                    .startsWith(QStringLiteral("ui.floating_window.font_size：")));

    // A text of no known form is shown as it is.
    EXPECT_EQ(shown_problem("Something nobody wrote a form for"),
              QStringLiteral("Something nobody wrote a form for"));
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
