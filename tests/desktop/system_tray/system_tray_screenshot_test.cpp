// The tray on a real X desktop (Xvfb with icewm): the icon docks in the task bar's notification
// area, and the menu opened down to a nested model submenu; both saved as pictures for a person
// to look at.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "config/config_manager.h"
#include "config/settings_store.h"
#include "desktop_session.h"
#include "fake_data_protection.h"
#include "fake_tray_services.h"
#include "temp_dir/temp_dir.h"
#include "ui/interface_language.h"
#include "ui/system_tray/system_tray.h"

namespace dorvella::ui {
namespace {

using testing::model_info;

// Set by main before the tests run and not owned here: the session is a local of main, which
// outlives the tests. The display is shared by the tests, while each one gets its own tray and
// configuration.
testing::DesktopSession* g_session = nullptr;

// Builds a new tray over a temporary configuration for each test. When SetUp fails or skips,
// GoogleTest does not run the test body, so the bodies can use tray_ without checking it for null.
class SystemTrayDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer is tested before ready() is called on it, and again when the failure text is
        // built. Without a desktop the result is a failure where one is required and a skip
        // elsewhere.
        if (g_session == nullptr || !g_session->ready()) {
            if (testing::desktop_required()) {
                FAIL() << "no X desktop: " << (g_session ? g_session->failure() : "");
            }
            GTEST_SKIP() << "no X desktop";
        }
        config_ = std::make_unique<ConfigManager>(dir_.path(),
                                                  std::make_shared<testing::FakeDataProtection>());
        auto models = std::make_unique<testing::FakeTrayModels>();
        // Eight models under four providers, two each. The ollama pair also carries a
        // provider_name, and "Ollama" is the label the menu test looks for. The list must be
        // filled before the move below, which leaves this pointer null.
        models->models = {
            {"deepseek-chat",
             model_info("DeepSeek Chat", "DeepSeek", "chat", "General chat model by DeepSeek")},
            {"deepseek-reasoner",
             model_info("DeepSeek Reasoner", "DeepSeek", "reasoning", "Multi-step reasoning")},
            {"gpt-4o", model_info("GPT-4o", "OpenAI", "chat", "OpenAI's flagship model")},
            {"gpt-4o-mini", model_info("GPT-4o Mini", "OpenAI", "chat")},
            {"qwen-max", model_info("Qwen Max", "Qwen", "chat")},
            {"qwen-coder", model_info("Qwen Coder", "Qwen", "code")},
            {"ollama/llama3.1:8b",
             testing::with(model_info("llama3.1:8b", "ollama", "chat"), "provider_name", "Ollama")},
            {"ollama/qwen2.5:7b",
             testing::with(model_info("qwen2.5:7b", "ollama", "chat"), "provider_name", "Ollama")},
        };
        // An id, not a label: the language test expects the menu to show it as "GPT-4o", the
        // display name given above.
        models->current = "gpt-4o";
        tray_ = std::make_unique<SystemTray>(*config_, nullptr, std::move(models));
    }

    // Members are destroyed in reverse order: the tray first, then the configuration it was given
    // by reference, then the directory. Keep them in this order.
    testing::TempDir dir_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SystemTray> tray_;
};

// Takes a name without its extension. mkpath also succeeds when the directory is already there;
// its result is not checked, so a directory that can't be made shows up as a failed save.
QString artifact(const QString& name) {
    const QString dir = QStringLiteral(DORVELLA_ARTIFACT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The assertion returns from this helper only: after a failed write the test is marked failed but
// goes on to its next picture.
void save(const QPixmap& shot, const QString& name) {
    const QString path = artifact(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
}

QWidget* active_popup() {
    return QApplication::activePopupWidget();
}

// Opens the highlighted entry's submenu by keyboard and waits for it to be the active popup.
bool open_submenu_of_active(QWidget* menu) {
    QTest::keyClick(menu, Qt::Key_Right);
    // The parent menu is itself the active popup before the key takes effect, so a non-null popup
    // is not enough: it has to be a different one. If the highlighted entry has no submenu, this
    // gives up after three seconds and returns false.
    return QTest::qWaitFor([menu] { return active_popup() != nullptr && active_popup() != menu; },
                           3000);
}

TEST_F(SystemTrayDesktop, IconDocksInTheNotificationArea) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    tray_->show();
    ASSERT_TRUE(tray_->tray_icon()->isVisible());
    // An icon can count as visible before the task bar has taken it in, so a non-empty geometry is
    // what shows that it docked. The short wait after it leaves time for painting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray_->tray_icon()->geometry().isEmpty(); }, 5000));
    QTest::qWait(300);
    const QRect icon = tray_->tray_icon()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(icon));

    // The task bar's right end, four times enlarged so the 16-24 pixel icon can be judged.
    const QRect around =
        QRect(icon.x() - 120, icon.y() - 6, 160, icon.height() + 12).intersected(screen);
    // Window 0 is the whole screen, so the coordinates are screen coordinates. For a 22 pixel icon
    // at (990, 740) on a 1024x768 screen, the strip starts at (870, 734) and is clipped from 160
    // to 154 pixels wide, 34 high; the saved picture is 616x136.
    const QPixmap strip = QGuiApplication::primaryScreen()->grabWindow(
        0, around.x(), around.y(), around.width(), around.height());
    save(strip.scaled(strip.size() * 4), QStringLiteral("system_tray_icon"));

    // The longest balloon the tray shows, beside the icon.
    tray_->show_login_ignored_notification();
    QTest::qWait(800);
    // right() and bottom() are the last pixels inside, 1023 and 767 on a 1024x768 screen, so the
    // area starts at (503, 507).
    const QRect corner = QRect(screen.right() - 520, screen.bottom() - 260, 520, 260);
    save(QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), corner.width(),
                                                      corner.height()),
         QStringLiteral("system_tray_notification"));
    tray_->hide();
}

TEST_F(SystemTrayDesktop, MenuOpenDownToTheModelsOfEachProvider) {
    QMenu* menu = tray_->tray_menu();
    menu->popup(QPoint(420, 160));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::keyClick(menu, Qt::Key_Down);  // Show Floating Window
    QTest::keyClick(menu, Qt::Key_Down);  // Switch Model
    // Confirms that two key presses landed on the model entry. A new entry above it stops the test
    // here rather than opening the wrong submenu.
    ASSERT_EQ(menu->activeAction(), tray_->model_menu()->menuAction());
    ASSERT_TRUE(open_submenu_of_active(menu));
    QWidget* models = active_popup();
    ASSERT_EQ(models, tray_->model_menu());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(models));
    // A submenu opened by keyboard highlights its first entry, the first provider.
    if (tray_->model_menu()->activeAction() == nullptr) {
        // Pressed only when nothing is highlighted; otherwise it would move past DeepSeek to the
        // second provider.
        QTest::keyClick(models, Qt::Key_Down);
    }
    ASSERT_EQ(tray_->model_menu()->activeAction()->text(), QStringLiteral("DeepSeek"));
    ASSERT_TRUE(open_submenu_of_active(models));
    QWidget* chat = active_popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat));
    QTest::qWait(300);

    QRect all = menu->geometry().united(models->geometry()).united(chat->geometry());
    // Negative left and top offsets move those edges outwards, leaving a 10 pixel margin on each
    // side: (420, 160) becomes (410, 150).
    all = all.adjusted(-10, -10, 10, 10);
    save(QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(), all.width(),
                                                      all.height()),
         QStringLiteral("system_tray_menu"));

    // And the models of the user's own provider, after the built-in ones.
    QTest::keyClick(chat, Qt::Key_Left);
    // Left closes only the innermost submenu. The provider list must be the active popup again
    // before it gets more keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return active_popup() == models; }, 3000));
    // With DeepSeek still highlighted, three presses reach Ollama. The fourth is for a highlight
    // lost when the submenu closed, where the first press only selects DeepSeek again.
    for (int i = 0; i < 4; ++i) {  // DeepSeek, OpenAI, Qwen, Ollama
        QTest::keyClick(models, Qt::Key_Down);
        if (tray_->model_menu()->activeAction() != nullptr &&
            tray_->model_menu()->activeAction()->text() == QStringLiteral("Ollama")) {
            break;
        }
    }
    ASSERT_EQ(tray_->model_menu()->activeAction()->text(), QStringLiteral("Ollama"));
    ASSERT_TRUE(open_submenu_of_active(models));
    QWidget* other = active_popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
    QTest::qWait(300);
    all = menu->geometry().united(models->geometry()).united(other->geometry());
    all = all.adjusted(-10, -10, 10, 10);
    save(QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(), all.width(),
                                                      all.height()),
         QStringLiteral("system_tray_menu_own_provider"));
    menu->hide();
}

// The menu down to a provider's models in either interface language, the language changed
// while the tray runs: saved as a picture each; every entry of the menu and of the model
// submenu is the language's and shown whole (the menu as wide as its widest entry needs).
TEST_F(SystemTrayDesktop, TheMenuInEitherLanguage) {
    SettingsStore store(*config_);
    InterfaceLanguage language(store);
    // The expected entries are in menu order, without the separators, which the loop below leaves
    // out too.
    struct Language {
        const char* code;
        QStringList entries;
    };
    // The same tray goes through both rounds, so the second one shows that existing menus change
    // their texts.
    for (const Language& l :
         {Language{"zh_CN",
                   {QStringLiteral("显示浮动窗口"), QStringLiteral("切换模型"),
                    QStringLiteral("设置..."), QStringLiteral("关于"), QStringLiteral("退出")}},
          Language{
              "en",
              {QStringLiteral("Show Floating Window"), QStringLiteral("Switch Model"),
               QStringLiteral("Settings..."), QStringLiteral("About"), QStringLiteral("Exit")}}}) {
        SCOPED_TRACE(l.code);
        ASSERT_TRUE(store.commit({{"ui.language", Value(l.code)}}).ok);
        // Without this the entries read below could still be in the previous language.
        QCoreApplication::processEvents();  // the translator's LanguageChange is posted
        ASSERT_EQ(language.current(), QString::fromUtf8(l.code));
        QMenu* menu = tray_->tray_menu();
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                entries << action->text();
            }
        }
        EXPECT_EQ(entries, l.entries);
        menu->popup(QPoint(420, 160));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), tray_->model_menu()->menuAction());
        ASSERT_TRUE(open_submenu_of_active(menu));
        QWidget* models = active_popup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(models));
        QTest::qWait(300);
        // sizeHint follows the current texts. A menu still 140 pixels wide whose new texts need
        // 190 would fail here.
        for (QMenu* shown : {menu, tray_->model_menu()}) {
            EXPECT_GE(shown->width(), shown->sizeHint().width());
        }
        const QList<QAction*> model_entries = tray_->model_menu()->actions();
        // back() on an empty list is undefined, so this has to stop the test first.
        ASSERT_FALSE(model_entries.isEmpty());
        EXPECT_EQ(model_entries.back()->text(), QString::fromUtf8(l.code) == QLatin1String("en")
                                                    ? QStringLiteral("Current: GPT-4o")
                                                    : QStringLiteral("当前：GPT-4o"));
        QRect all = menu->geometry().united(models->geometry()).adjusted(-10, -10, 10, 10);
        save(QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(), all.width(),
                                                          all.height()),
             QStringLiteral("system_tray_menu_%1").arg(l.code));
        // Both menus are closed so that the next round starts again from the top with nothing
        // open.
        models->hide();
        menu->hide();
        QTest::qWait(100);
    }
}

}  // namespace
}  // namespace dorvella::ui

// Locals are destroyed in reverse order, so the application goes before the desktop it is
// connected to. Without a desktop the offscreen platform still lets QApplication start, and the
// tests can report a skip or a failure.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The desktop first, so that the application connects to its display.
    dorvella::testing::DesktopOptions options;
    options.screen = "1024x768x24";
    dorvella::testing::DesktopSession session(options);
    dorvella::ui::g_session = &session;
    ::setenv("QT_QPA_PLATFORM", session.ready() ? "xcb" : "offscreen", 1);
    // Qt reads the platform variable while this is constructed, so it has to be set by now.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
