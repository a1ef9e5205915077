// The settings dialog on a real X desktop (Xvfb with icewm): each of its five tabs saved as a
// picture for a person to look at, with every button whole inside the window, in English and
// in Chinese; and, in the running controller over the real X11 backends, a hotkey changed and
// applied in the dialog works at once while the old one no longer does (pressed with xdotool).

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/dorvella_app.h"
#include "config/config_manager.h"
#include "config/settings_store.h"
#include "desktop_session.h"
#include "fake_data_protection.h"
#include "fake_secret_storage.h"
#include "scoped_env/scoped_env.h"
#include "services/auth/simple_auth_manager.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "temp_dir/temp_dir.h"
#include "ui/interface_language.h"
#include "ui/settings/pages/agent_settings_page.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/system_tray/system_tray.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/settings/settings_dialog.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// Points at the session on main's stack, set before the tests run. Both tests share this one
// desktop, so a window or key grab that one leaves behind is still there for the next.
testing::DesktopSession* g_session = nullptr;

// Checks the predicate before serving any events, so a condition that already holds returns at
// once. It is asked once more after the timeout, so a change made by the last round of events
// still counts.
template <typename Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds timeout = 5000ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// Runs xdotool while the event loop keeps serving the keyboard hook.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    // A failed ASSERT here leaves only this helper: the calling test is marked as failed but goes
    // on with its next statement.
    ASSERT_TRUE(process.waitForStarted(5000)) << process.errorString().toStdString();
    // Polled instead of waitForFinished, which would block the event loop while the key presses
    // arrive.
    ASSERT_TRUE(spin_until([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Both outcomes of a missing desktop return from SetUp, and GoogleTest then leaves out the test
// body. Where a desktop is required, its absence is a failure, so that a broken setup cannot pass
// as a skip.
class SettingsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_session == nullptr || !g_session->ready()) {
            if (testing::desktop_required()) {
                FAIL() << "no X desktop: " << (g_session ? g_session->failure() : "");
            }
            GTEST_SKIP() << "no X desktop";
        }
    }
};

void save(QWidget& window, const QString& name) {
    QTest::qWait(250);  // let the window manager frame it and the paint settle
    // Widens the frame by 8 pixels left, right and below and 32 above: an 800x600 frame at (100,
    // 100) becomes a picture of 816x640 taken from (92, 68).
    const QRect frame = window.frameGeometry().adjusted(-8, -32, 8, 8);
    // Window 0 means the whole screen, so the picture has the window manager's title bar and
    // borders, and also anything that lies over the dialog.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString dir = QStringLiteral(DORVELLA_ARTIFACT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
}

TEST_F(SettingsDesktop, EveryTabIsSavedAsAPicture) {
    testing::TempDir dir;
    testing::write_file(dir / "settings.toml", R"(
[providers.openai]
api_key = "sk-shown-as-dots-123"
[agents.translation]
prompt = "Translate the user's text into English. Keep names and numbers as they are."
temperature = 0.2
[agents.summary]
name = "摘要 Summary"
prompt = "Summarize in two sentences."
[ai_services.custom_providers.ollama]
name = "Ollama"
base_url = "http://127.0.0.1:11434/v1"
[ai_services.custom_providers.work]
name = "Work server"
base_url = "https://llm.example.org/v1"
api_key = "sk-work-shown-as-dots"
enabled = false
)");
    auto protection = std::make_shared<testing::FakeDataProtection>();
    ConfigManager config(dir.path(), protection);
    SimpleAuthManagerOptions auth_options;
    auth_options.open_browser = [](const std::string&) { return true; };
    auth_options.session_file = dir / "session.json";
    auto auth = std::make_shared<SimpleAuthManager>(
        protection, std::string("https://login.example.com"), &config, auth_options);
    ASSERT_TRUE(auth->login());
    ASSERT_TRUE(auth->handle_callback("gw-key", "ana", "ana@example.com"));

    SettingsStore store(config);
    SettingsDialog dialog(store, nullptr, auth);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QStringList names{"general", "authentication", "hotkeys", "agents", "provider_keys"};
    for (int tab = 0; tab < dialog.tab_widget()->count(); ++tab) {
        SCOPED_TRACE(names[tab].toStdString());
        dialog.tab_widget()->setCurrentIndex(tab);
        if (tab == 3) {
            dialog.agent_page->test_input()->setPlainText(QStringLiteral("你好，世界 👋"));
        }
        save(dialog, QStringLiteral("settings_") + names[tab]);
        const QRect inside = dialog.rect();
        for (QPushButton* button :
             dialog.tab_widget()->currentWidget()->findChildren<QPushButton*>()) {
            if (!button->isVisible()) {
                continue;
            }
            SCOPED_TRACE(button->text().toStdString());
            const QRect placed(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            // A button in a scrolled list may be scrolled out of sight; it must still fit the
            // dialog's width.
            bool scrolled = false;
            for (QWidget* up = button->parentWidget(); up != nullptr; up = up->parentWidget()) {
                scrolled = scrolled || qobject_cast<QScrollArea*>(up) != nullptr;
            }
            if (scrolled) {
                EXPECT_TRUE(placed.left() >= inside.left() && placed.right() <= inside.right());
            } else {
                EXPECT_TRUE(inside.contains(placed));
            }
        }
    }
    // The model servers of the user's own, below the provider keys.
    dialog.tab_widget()->setCurrentIndex(4);
    auto* page = dialog.tab_widget()->currentWidget();
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    save(dialog, QStringLiteral("settings_provider_keys_own_servers"));
    dialog.hide();
}

// Every tab in each interface language, the language changed at Apply in the open dialog:
// saved as a picture each (settings_<tab>_<language>.png), every text shown whole (no label,
// button or group box narrower than its text needs, no button outside the dialog).
TEST_F(SettingsDesktop, EveryTabInEitherLanguage) {
    testing::TempDir dir;
    testing::write_file(dir / "settings.toml", R"([ui]
language = "en"
[providers.openai]
api_key = "sk-shown-as-dots-123"
[ai_services.custom_providers.ollama]
name = "Ollama"
base_url = "http://127.0.0.1:11434/v1"
)");
    auto protection = std::make_shared<testing::FakeDataProtection>();
    ConfigManager config(dir.path(), protection);
    SimpleAuthManagerOptions auth_options;
    auth_options.open_browser = [](const std::string&) { return true; };
    auth_options.session_file = dir / "session.json";
    auto auth = std::make_shared<SimpleAuthManager>(
        protection, std::string("https://login.example.com"), &config, auth_options);
    ASSERT_TRUE(auth->login());
    ASSERT_TRUE(auth->handle_callback("gw-key", "ana", "ana@example.com"));
    SettingsStore store(config);
    ui::InterfaceLanguage language(store);
    SettingsDialog dialog(store, nullptr, auth);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QStringList names{"general", "authentication", "hotkeys", "agents", "provider_keys"};
    for (const char* code : {"en", "zh_CN"}) {
        SCOPED_TRACE(code);
        dialog.tab_widget()->setCurrentIndex(0);
        QComboBox* selector = dialog.general_page->language_selector();
        const int index = selector->findData(QString::fromUtf8(code));
        selector->setCurrentIndex(index);
        emit selector->activated(index);
        if (dialog.apply_button()->isEnabled()) {
            dialog.apply_button()->click();
        }
        QTest::qWait(100);
        ASSERT_EQ(language.current(), QString::fromUtf8(code));
        for (int tab = 0; tab < dialog.tab_widget()->count(); ++tab) {
            SCOPED_TRACE(names[tab].toStdString());
            dialog.tab_widget()->setCurrentIndex(tab);
            save(dialog, QStringLiteral("settings_%1_%2").arg(names[tab], QString::fromUtf8(code)));
            const QRect inside = dialog.rect();
            for (QWidget* widget : dialog.findChildren<QWidget*>()) {
                if (!widget->isVisible() ||
                    !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                      qobject_cast<QGroupBox*>(widget))) {
                    continue;
                }
                SCOPED_TRACE(widget->metaObject()->className());
                const QString text =
                    widget->property("text").toString() + widget->property("title").toString();
                // A push button's least width is the style's (80 pixels here), more than an
                // icon's button needs: its text is what must fit.
                auto* push = qobject_cast<QPushButton*>(widget);
                EXPECT_GE(widget->width(),
                          push ? push->fontMetrics().horizontalAdvance(push->text()) + 8
                               : widget->minimumSizeHint().width())
                    << text.toStdString();
                bool scrolled = false;
                for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
                    scrolled = scrolled || qobject_cast<QScrollArea*>(up) != nullptr;
                }
                const QRect placed(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
                if (!scrolled) {
                    EXPECT_TRUE(inside.contains(placed)) << text.toStdString();
                }
            }
        }
        // The model servers of the user's own, below the provider keys.
        auto* scroll = dialog.provider_keys_page->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        save(dialog,
             QStringLiteral("settings_provider_keys_own_servers_") + QString::fromUtf8(code));
        scroll->verticalScrollBar()->setValue(0);

        // The boxes the dialog opens: the question of Reset to Defaults (answered No), and the
        // name asked for a new agent (cancelled); their buttons in the language too.
        const auto answer_box = [&](const QString& name,
                                    const std::function<void(QWidget*)>& close) {
            QTimer::singleShot(300, &dialog, [&, name, close] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                save(*box, name + QStringLiteral("_") + QString::fromUtf8(code));
                for (QPushButton* button : box->findChildren<QPushButton*>()) {
                    EXPECT_GE(button->width(),
                              button->fontMetrics().horizontalAdvance(button->text()) + 8);
                }
                close(box);
            });
        };
        answer_box(QStringLiteral("settings_reset_question"), [](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        dialog.reset_button()->click();
        answer_box(QStringLiteral("settings_add_agent"),
                   [](QWidget* box) { qobject_cast<QDialog*>(box)->reject(); });
        dialog.tab_widget()->setCurrentWidget(dialog.agent_page);
        dialog.agent_page->add_button()->click();
        EXPECT_EQ(dialog.agent_page->agent_combo()->count(), 3);
        // An Apply refused for a hotkey that is none: the problems in the language.
        QLineEdit* hotkey = dialog.hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW);
        const QString kept = hotkey->text();
        hotkey->setText(QStringLiteral("win+nokey"));
        answer_box(QStringLiteral("settings_refused_apply"), [](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        dialog.apply_button()->click();
        hotkey->setText(kept);
    }
    dialog.hide();
}

// With the keys in the desktop keyring the Provider Keys tab says so, and shows the key read
// from there.
TEST_F(SettingsDesktop, TheProviderKeysTabSaysWhereTheKeysAreKept) {
    testing::TempDir dir;
    testing::write_file(dir / "settings.toml",
                        "[providers.openai]\napi_key = \"keyring:providers.openai.api_key\"\n");
    auto protection = std::make_shared<testing::FakeDataProtection>();
    auto keyring = std::make_shared<testing::FakeSecretStorage>();
    keyring->put("providers.openai.api_key", "sk-from-the-keyring-123");
    ConfigManager config(dir.path(), protection, keyring);
    ASSERT_TRUE(config.wait_for_secrets(std::chrono::seconds(5)));
    SettingsStore store(config);
    SettingsDialog dialog(store, nullptr, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.tab_widget()->setCurrentWidget(dialog.provider_keys_page);
    auto* page = dialog.provider_keys_page;
    EXPECT_EQ(page->provider_widget("openai")->key(), "sk-from-the-keyring-123");
    EXPECT_TRUE(page->storage_label()->isVisible());
    EXPECT_TRUE(page->storage_label()->text().startsWith(
        QStringLiteral("Keys are stored in the desktop keyring (Secret Service)")))
        << page->storage_label()->text().toStdString();
    save(dialog, QStringLiteral("settings_provider_keys_keyring"));
    dialog.hide();
}

TEST_F(SettingsDesktop, AnAppliedHotkeyWorksAtOnceAndTheOldOneNoLonger) {
    testing::TempDir dir;
    // Set before the application is built, so that its runtime, data and configuration directories
    // lie in the temporary directory and not in the user's home.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    std::filesystem::create_directories(dir / "run");
    // The XDG rules want the runtime directory open to its owner alone (mode 0700).
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "install");
    testing::write_file(
        dir / "install" / "settings.toml",
        "[ai_services]\nai_gateway_url = \"http://127.0.0.1:9/v1\"\n"
        "ai_gateway_api_key = \"cfg-key\"\n[auth]\nfrontend_url = "
        "\"http://127.0.0.1:9\"\n[hotkeys]\nshow_floating_window = \"win+alt+o\"\n");
    DorvellaAppOptions options;
    // Only the path matters: no such program is created, but the settings file written above lies
    // beside it.
    options.executable = dir / "install" / "dorvella";
    options.auth.session_file = dir / "session.json";
    options.auth.open_browser = [](const std::string&) { return true; };
    {
        DorvellaApp app(platform::system_os(), options);
        ASSERT_EQ(app.run(), 0);
        ModularFloatingWindow* window = app.floating_window();
        // The window has to be hidden first, since its visibility is what tells below whether a
        // hotkey worked.
        ASSERT_TRUE(spin_until([&] { return !window->isVisible(); }));  // the start's show/hide

        emit app.system_tray()->show_settings_requested();
        SettingsDialog* dialog = app.settings_dialog();
        ASSERT_NE(dialog, nullptr);
        // Replaces the message boxes and the file chooser, which would otherwise wait for a
        // person: questions are answered yes and no file is chosen.
        dialog->set_prompts(DialogPrompts{
            .warning = [](QWidget*, const QString&, const QString&) {},
            .information = [](QWidget*, const QString&, const QString&) {},
            .question = [](QWidget*, const QString&, const QString&) { return true; },
            .choose_file = [](QWidget*, const QString&, const QString&, const QString&,
                              bool) { return QString(); },
        });
        // Open, the dialog blocks no other window: the hotkey window can still take input.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        dialog->show_page(SettingsPage::HOTKEYS);
        QLineEdit* field = dialog->hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW);
        field->setText(QStringLiteral("win+shift+k"));
        // The click applies everything before it returns: the closed dialog and the new
        // registration are checked next without serving the event loop.
        dialog->ok_button()->click();
        ASSERT_FALSE(dialog->isVisible());
        ASSERT_TRUE(app.hotkey_manager()->is_registered("win+shift+k"));

        // The old combination no longer shows the window.
        xdotool({"key", "--delay", "200", "super+alt+o"});
        // Passing takes the full 1.5 seconds, as the window must stay hidden throughout. The old
        // keys are tried before the new ones because a window already shown would prove nothing.
        EXPECT_FALSE(spin_until([&] { return window->isVisible(); }, 1500ms));

        // The new one does.
        xdotool({"key", "--delay", "200", "super+shift+k"});
        EXPECT_TRUE(spin_until([&] { return window->isVisible(); }, 5000ms));
        app.shutdown();
    }
    // The manager is a single shared instance, released only after the block above has destroyed
    // the application that used it.
    KeystrandHotkeyManager::release_instance();
}

}  // namespace
}  // namespace dorvella::ui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The window manager's title font with Chinese glyphs (its default has none), so that the
    // pictures show the dialog's title in either language.
    dorvella::testing::TempDir icewm;
    dorvella::testing::write_file(icewm / "preferences",
                                  "TitleFontNameXft=\"Noto Sans CJK SC:size=12\"\n");
    const dorvella::testing::ScopedEnv icewm_config("ICEWM_PRIVCFG", icewm.path().string());
    // The desktop first, so that the application connects to its display.
    dorvella::testing::DesktopOptions options;
    options.screen = "1280x800x24";
    dorvella::testing::DesktopSession session(options);
    dorvella::ui::g_session = &session;
    ::setenv("QT_QPA_PLATFORM", session.ready() ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
