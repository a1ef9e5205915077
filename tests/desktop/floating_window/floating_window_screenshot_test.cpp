// The floating window on a real X desktop (Xvfb with icewm): its three states in the dark and
// the light theme are saved as pictures for a person to look at, and the window is placed
// beside the real cursor. The window asks the system's OS layer whether a compositor runs, as
// in the program: on this desktop none does, so its background is opaque.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../ui/floating_window/fake_window_services.h"
#include "desktop_session.h"
#include "fake_compositor.h"
#include "platform/os.h"
#include "test_settings/test_settings.h"
#include "ui/interface_language.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;

testing::DesktopSession* g_session = nullptr;

class FloatingWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_session == nullptr || !g_session->ready()) {
            if (testing::desktop_required()) {
                FAIL() << "no X desktop: " << (g_session ? g_session->failure() : "");
            }
            GTEST_SKIP() << "no X desktop";
        }
    }

    // The window over settings choosing `theme` and `extra` (and the interface's `language`,
    // followed by the program's translator while `language_` lives); `compositor` (null: the
    // system's) tells whether a compositor runs.
    std::unique_ptr<ModularFloatingWindow> make_window(const char* theme,
                                                       const char* language = "en",
                                                       const std::string& extra = {},
                                                       platform::Compositor* compositor = nullptr) {
        language_.reset();
        settings_ = std::make_unique<testing::TestSettings>(
            std::string("[ui]\nlanguage = \"") + language + "\"\n[ui.floating_window]\ntheme = \"" +
            theme + "\"\n" + extra);
        language_ = std::make_unique<InterfaceLanguage>(settings_->store());
        FloatingWindowServices services;
        services.settings = &settings_->store();
        services.agents = &agents_;
        services.compositor = compositor != nullptr ? compositor : os_.compositor.get();
        return std::make_unique<ModularFloatingWindow>(std::move(services));
    }

    platform::Os os_ = platform::system_os();
    FakeAgents agents_;
    std::unique_ptr<testing::TestSettings> settings_;
    std::unique_ptr<InterfaceLanguage> language_;
};

void save_picture(const QPixmap& shot, const QString& name) {
    const QString dir = QStringLiteral(DORVELLA_ARTIFACT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
}

// What the screen shows around `area` (plus a margin).
void save(const QRect& area, const QString& name) {
    QTest::qWait(150);  // let the window manager and the paint settle
    const QRect frame = area.adjusted(-16, -16, 16, 16);
    save_picture(QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                              frame.width(), frame.height()),
                 name);
}

void save(ModularFloatingWindow& window, const QString& name) {
    save(window.frameGeometry(), name);
}

TEST_F(FloatingWindowDesktop, ThreeStatesInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        auto window = make_window(theme);
        QCursor::setPos(400, 300);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        save(*window, QStringLiteral("floating_window_%1_initial").arg(theme));

        window->set_text(QStringLiteral("Hello, could you translate this sentence for me?"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 184; }, 3000));
        save(*window, QStringLiteral("floating_window_%1_input").arg(theme));

        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 232; }, 5000));
        save(*window, QStringLiteral("floating_window_%1_complete").arg(theme));
        window->hide_window();
    }
}

// In either interface language: the empty window, an answer, a failure of the model and the
// clipboard notice, saved as pictures; the texts shown are the language's, and the longest
// of them (failure, notice) fit in the answer area without a scroll bar.
TEST_F(FloatingWindowDesktop, TheStatesInEitherLanguage) {
    struct Language {
        const char* code;
        QString placeholder;
        QString failure_start;
    };
    for (const Language& l :
         {Language{"en", QStringLiteral("Click here and type the text to translate"),
                   QStringLiteral("The model could not be reached: HTTP 503")},
          Language{"zh_CN", QStringLiteral("点击输入需要翻译的内容"),
                   QStringLiteral("无法连接模型：HTTP 503")}}) {
        SCOPED_TRACE(l.code);
        agents_.failure.clear();
        auto window = make_window("dark", l.code);
        QCursor::setPos(400, 300);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(window->widgets().input->placeholderText(), l.placeholder);
        save(*window, QStringLiteral("floating_window_%1_empty").arg(l.code));

        window->set_text(QStringLiteral("把这句话翻译成英文：今天天气很好。"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 232; }, 5000));
        save(*window, QStringLiteral("floating_window_%1_answer").arg(l.code));

        agents_.failure = "The model could not be reached: HTTP 503 \u2014 model 'x' is overloaded";
        window->set_text(QStringLiteral("Another sentence to translate, please."));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->model().result_kind() == ResultKind::ERROR; }, 5000));
        QTest::qWait(300);  // the height's animation
        EXPECT_TRUE(window->processed_text().startsWith(l.failure_start))
            << window->processed_text().toStdString();
        EXPECT_FALSE(window->widgets().result->verticalScrollBar()->isVisible());
        save(*window, QStringLiteral("floating_window_%1_error").arg(l.code));

        window->show_notice(QString::fromUtf8(ANSWER_NOT_TYPED_NOTICE));
        QTest::qWait(300);
        EXPECT_FALSE(window->widgets().result->verticalScrollBar()->isVisible());
        save(*window, QStringLiteral("floating_window_%1_notice").arg(l.code));
        window->hide_window();
    }
}

// The translation's target language beside the agent, and its menu open, in both themes.
TEST_F(FloatingWindowDesktop, TheTranslationTargetAndItsMenuInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        auto window = make_window(theme, "en",
                                  "[agents.translation]\nlanguages = [\"Chinese\", \"English\"]\n");
        QCursor::setPos(400, 300);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QToolButton* selector = window->widgets().target_selector;
        ASSERT_TRUE(selector->isVisible());
        save(*window, QStringLiteral("floating_window_%1_target_pair").arg(theme));

        window->set_text(QStringLiteral("Good morning, how are you today?"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 232; }, 5000));
        EXPECT_TRUE(selector->text().startsWith(QStringLiteral("→ Chinese")))
            << selector->text().toStdString();
        save(*window, QStringLiteral("floating_window_%1_target_complete").arg(theme));

        // The menu, grabbed while it is open (it runs its own loop), then closed.
        QMenu* menu = selector->menu();
        bool grabbed = false;
        QTimer::singleShot(400, menu, [&] {
            const QRect both =
                window->frameGeometry().united(menu->geometry()).adjusted(-16, -16, 16, 16);
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
                0, both.x(), both.y(), both.width(), both.height());
            const QString path = QStringLiteral(DORVELLA_ARTIFACT_DIR) +
                                 QStringLiteral("/floating_window_%1_target_menu.png").arg(theme);
            grabbed = shot.save(path);
            std::printf("screenshot: %s\n", path.toStdString().c_str());
            menu->hide();
        });
        selector->showMenu();
        EXPECT_TRUE(grabbed);
        window->hide_window();
    }
}

// The agent list dropped down over the window; and, as a compositor would blend it, the
// window's own translucent, rounded picture (rendered by the window itself: Xvfb composites
// nothing) with an answer shown. Both themes.
TEST_F(FloatingWindowDesktop, TheAgentListAndTheTranslucentWindowInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        auto window = make_window(theme);
        QCursor::setPos(400, 300);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QComboBox* selector = window->widgets().agent_selector;
        selector->showPopup();
        QWidget* list = selector->view()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        save(window->frameGeometry().united(list->frameGeometry()),
             QStringLiteral("floating_window_%1_agent_list").arg(theme));
        selector->hidePopup();
        window->hide_window();

        testing::FakeCompositor compositor;
        window = make_window(theme, "en", {}, &compositor);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->set_text(QStringLiteral("Hello, could you translate this sentence for me?"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 232; }, 5000));
        QTest::qWait(50);
        save_picture(window->grab(), QStringLiteral("floating_window_%1_translucent").arg(theme));
        window->hide_window();
    }
}

// Without a compositor, what the X server holds for the window (grabbed by its own id, so the
// desktop behind cannot hide a black corner) is the theme's opaque colour at every corner and
// in the margin, in both themes: no black where the window was to be transparent.
TEST_F(FloatingWindowDesktop, WithoutACompositorTheBackgroundIsOpaqueInTheThemesColour) {
    struct ThemeColour {
        const char* theme;
        QColor colour;
    };
    for (const ThemeColour& t :
         {ThemeColour{"dark", QColor(17, 24, 39)}, ThemeColour{"light", QColor(243, 244, 246)}}) {
        auto window = make_window(t.theme);
        QCursor::setPos(400, 300);
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
        ASSERT_EQ(shot.size(), QSize(581, 120)) << t.theme;
        const QPoint points[] = {{0, 0},
                                 {shot.width() - 1, 0},
                                 {0, shot.height() - 1},
                                 {shot.width() - 1, shot.height() - 1},
                                 {4, shot.height() / 2}};
        for (const QPoint& p : points) {
            EXPECT_EQ(shot.pixelColor(p).rgb(), t.colour.rgb())
                << t.theme << " at " << p.x() << "," << p.y() << ": "
                << shot.pixelColor(p).name().toStdString();
        }
        const QString dir = QStringLiteral(DORVELLA_ARTIFACT_DIR);
        QDir().mkpath(dir);
        const QString path =
            dir + QStringLiteral("/floating_window_%1_no_compositor.png").arg(t.theme);
        ASSERT_TRUE(shot.save(path));
        std::printf("screenshot: %s\n", path.toStdString().c_str());
        window->hide_window();
    }
}

// Placements on the real screen with the real cursor: beside the cursor, and flipped to the
// cursor's other side near the bottom-right corner. The numbers hold for any taskbar of usual
// height; the test runs once per screen size (see CMakeLists.txt).
struct Placement {
    QSize screen;
    QPoint cursor;
    QPoint expected;
};

const Placement PLACEMENTS[] = {
    {{1280, 800}, {500, 400}, {510, 390}},
    {{1280, 800}, {1200, 700}, {1200 - 581 - 10, 700 - 120 - 10}},
    {{1920, 1080}, {500, 400}, {510, 390}},
    {{1920, 1080}, {1800, 1000}, {1209, 870}},
};

TEST_F(FloatingWindowDesktop, ShownBesideTheRealCursorAndFocused) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    int placed = 0;
    for (const Placement& p : PLACEMENTS) {
        if (p.screen != screen) {
            continue;
        }
        ++placed;
        auto window = make_window("dark");
        QCursor::setPos(p.cursor);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == p.cursor; }, 2000));
        window->show_at_cursor(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(window->pos(), p.expected) << "cursor " << p.cursor.x() << "," << p.cursor.y();
        auto* input = window->widgets().input;
        EXPECT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 2000));
        window->hide_window();
    }
    EXPECT_GT(placed, 0) << "no placement for a screen of " << screen.width() << "x"
                         << screen.height();
}

}  // namespace
}  // namespace dorvella::ui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The desktop first, so that the application connects to its display.
    dorvella::testing::DesktopOptions options;
    options.screen = "1280x800x24";
    if (const char* screen = std::getenv("DORVELLA_TEST_SCREEN")) {
        options.screen = screen;
    }
    dorvella::testing::DesktopSession session(options);
    dorvella::ui::g_session = &session;
    if (!session.ready()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
