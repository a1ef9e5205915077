// The input box with an input method composing in it, as Qt delivers an input method's work:
// pre-edit text is shown but is not the box's text, so it never reaches the model; the
// committed text does; Enter and Escape while a composition is open act on the composition,
// never on the window.

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "fake_window_services.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

void preedit(QTextEdit& box, const QString& text) {
    QInputMethodEvent event(text, {});
    QApplication::sendEvent(&box, &event);
}

void commit(QTextEdit& box, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&box, &event);
}

struct Fixture {
    testing::FakeAgents agents;
    std::unique_ptr<ModularFloatingWindow> window;
    QTextEdit* box = nullptr;

    Fixture() {
        FloatingWindowServices services;
        services.agents = &agents;
        services.screens = std::make_unique<testing::FakeScreens>();
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        window->show_at_cursor(true);
        box = window->widgets().input;
    }
    // Waits for the answer to `text` to be shown: only texts the box really held are asked.
    bool answered(const QString& text) {
        return QTest::qWaitFor(
            [&] {
                return window->model().answer_is_current() &&
                       window->model().current().text == text;
            },
            10000);
    }
};

// Pinyin as an input method delivers it: growing pre-edit, then the chosen characters
// committed. Only the committed text is asked, never the Latin letters being composed.
TEST(WindowInputMethod, OnlyTheCommittedTextReachesTheModel) {
    Fixture f;
    for (const char* part : {"n", "ni", "nih", "niha", "nihao"}) {
        preedit(*f.box, QString::fromUtf8(part));
        EXPECT_EQ(f.window->model().input_text(), "");
        EXPECT_TRUE(f.window->model().composing());
    }
    // Long past the typing pause with only a composition open: nothing is asked.
    QTest::qWait(2500);
    EXPECT_TRUE(f.agents.calls().empty());
    commit(*f.box, QStringLiteral("你好"));
    EXPECT_FALSE(f.window->model().composing());
    EXPECT_EQ(f.window->model().input_text(), QStringLiteral("你好"));
    ASSERT_TRUE(f.answered(QStringLiteral("你好")));
    ASSERT_EQ(f.agents.calls().size(), 1U);
    EXPECT_EQ(f.agents.calls()[0], "translation|你好");

    // A new composition after the answer: the shown answer stays the current one.
    preedit(*f.box, QStringLiteral("shijie"));
    QTest::qWait(2500);
    EXPECT_EQ(f.agents.calls().size(), 1U);
    EXPECT_TRUE(f.window->model().answer_is_current());
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class KeysWhileComposing : public ::testing::TestWithParam<KeyCase> {};

// With an answer shown and a composition open, Enter, Ctrl+Enter and Escape neither type nor
// hand on the answer nor hide the window, and put no line break into the box. Once the
// composition is committed the same key acts on the window again.
TEST_P(KeysWhileComposing, BelongToTheInputMethod) {
    const KeyCase& c = GetParam();
    Fixture f;
    commit(*f.box, QStringLiteral("你好"));
    ASSERT_TRUE(f.answered(QStringLiteral("你好")));
    QSignalSpy accepted(f.window.get(), &ModularFloatingWindow::answer_accepted);
    QSignalSpy handed_on(f.window.get(), &ModularFloatingWindow::text_processed);

    preedit(*f.box, QStringLiteral("shi"));
    QTest::keyClick(f.box, c.key, c.modifiers);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(handed_on.count(), 0);
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.box->toPlainText(), QStringLiteral("你好"));

    // The input method ends the composition without adding text (as a cancel does).
    commit(*f.box, QString());
    EXPECT_FALSE(f.window->model().composing());
    QTest::keyClick(f.box, c.key, c.modifiers);
    const int acted = accepted.count() + handed_on.count() + (f.window->isVisible() ? 0 : 1);
    EXPECT_GE(acted, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysWhileComposing,
    ::testing::Values(KeyCase{"return", Qt::Key_Return, Qt::NoModifier},
                      KeyCase{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier},
                      KeyCase{"ctrl_return", Qt::Key_Return, Qt::ControlModifier},
                      KeyCase{"escape", Qt::Key_Escape, Qt::NoModifier}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvella::ui
