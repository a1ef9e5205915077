// The credentials error dialog on a real X desktop (Xvfb with icewm), with and without the list
// of missing credentials: saved as pictures for a person to look at, and checked to show every
// button whole inside the window.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "test_settings/test_settings.h"
#include "ui/dialogs/credentials_error_dialog.h"
#include "ui/interface_language.h"

namespace dorvella::ui {
namespace {

testing::DesktopSession* g_session = nullptr;

class CredentialsDialogDesktop : public ::testing::Test {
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
    QTest::qWait(200);  // let the window manager frame it and the paint settle
    // (the top margin takes in the title bar, whose height the frame geometry may not know yet)
    const QRect frame = window.frameGeometry().adjusted(-8, -32, 8, 8);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString dir = QStringLiteral(DORVELLA_ARTIFACT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
}

TEST_F(CredentialsDialogDesktop, WithAndWithoutTheMissingList) {
    const std::vector<std::pair<QString, ValueMap>> cases{
        {QStringLiteral("credentials_error_dialog_both"),
         {{"gateway", "Global gateway credentials not configured"},
          {"providers", "Missing provider credentials: deepseek, openai, qwen"}}},
        {QStringLiteral("credentials_error_dialog_empty"), {}},
    };
    for (const auto& [name, missing] : cases) {
        SCOPED_TRACE(name.toStdString());
        CredentialsErrorDialog dialog(missing);
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        save(dialog, name);
        const QRect inside = dialog.rect();
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->text().toStdString());
            const QRect placed(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_GE(button->height(), button->sizeHint().height());
            EXPECT_TRUE(inside.contains(placed));
        }
        dialog.reject();
    }
}

// In either interface language, with the list of missing credentials, before and after a
// model server was found on this computer: saved as pictures; its texts are the language's, the
// service's list entries among them, and every text is shown whole (no label or button narrower
// than its text needs, none outside the window).
TEST_F(CredentialsDialogDesktop, InEitherLanguage) {
    testing::TestSettings settings("[ui]\nlanguage = \"en\"\n");
    InterfaceLanguage language(settings.store());
    struct Language {
        const char* code;
        QString title;
        QString missing;
        QString close;
    };
    for (const Language& l :
         {Language{"en", QStringLiteral("API Credentials Required"),
                   QStringLiteral("• Missing provider credentials: openai"),
                   QStringLiteral("Close")},
          Language{"zh_CN", QStringLiteral("需要 API 凭据"),
                   QStringLiteral("• 缺少提供商凭据：openai"), QStringLiteral("关闭")}}) {
        SCOPED_TRACE(l.code);
        ASSERT_TRUE(settings.store().commit({{"ui.language", Value(l.code)}}).ok);
        ASSERT_EQ(language.current(), QString::fromUtf8(l.code));
        // A model server answers at Ollama's address, every other address refuses.
        ServerProbe probe = [](const std::string& base_url) {
            ModelDiscovery answer{{}, {}, base_url, false, {}, "refused"};
            if (base_url == "http://127.0.0.1:11434/v1") {
                answer.ok = true;
                answer.error.clear();
                answer.models = {"llama3.1:8b", "qwen2.5:7b", "deepseek-r1:14b"};
            }
            return answer;
        };
        CredentialsErrorDialog dialog({{"gateway", "Global gateway credentials not configured"},
                                       {"providers", "Missing provider credentials: openai"}},
                                      nullptr, probe);
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        save(dialog, QStringLiteral("credentials_error_dialog_%1").arg(l.code));
        dialog.find_servers_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.searching(); }, 10000));
        ASSERT_EQ(dialog.use_server_buttons().size(), 1u);
        QTest::qWait(100);
        save(dialog, QStringLiteral("credentials_error_dialog_%1_found").arg(l.code));
        EXPECT_EQ(dialog.windowTitle(), l.title);
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(l.missing)) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(dialog.findChildren<QPushButton*>().back()->text(), l.close);
        const QRect inside = dialog.rect();
        for (QWidget* widget : dialog.findChildren<QWidget*>()) {
            if (!widget->isVisible() ||
                !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))) {
                continue;
            }
            SCOPED_TRACE(widget->property("text").toString().toStdString());
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
            EXPECT_GE(widget->height(), widget->minimumSizeHint().height());
            EXPECT_TRUE(
                inside.contains(QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size())));
        }
        dialog.reject();
    }
}

}  // namespace
}  // namespace dorvella::ui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The desktop first, so that the application connects to its display.
    dorvella::testing::DesktopOptions options;
    options.screen = "1024x768x24";
    dorvella::testing::DesktopSession session(options);
    dorvella::ui::g_session = &session;
    ::setenv("QT_QPA_PLATFORM", session.ready() ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
