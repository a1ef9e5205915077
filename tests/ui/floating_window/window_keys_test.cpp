// The input box's keys, as the window takes them: which keys the window acts on and swallows,
// and which reach the box.

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "fake_window_services.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int escape, enter, ctrl_enter;
    bool reaches_box;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// The window shows the answer to the text "hello": Enter accepts it to be typed, Ctrl+Enter
// hands it on without typing, Escape hides the window keeping it.
TEST_P(KeyTable, SignalsAndConsumption) {
    const KeyCase& c = GetParam();
    testing::FakeAgents agents;
    FloatingWindowServices services;
    services.agents = &agents;
    services.screens = std::make_unique<testing::FakeScreens>();
    ModularFloatingWindow window(std::move(services));
    window.show_at_cursor(true);
    QTextEdit& box = *window.widgets().input;
    box.setPlainText("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model().answer_is_current(); }, 10000));
    QSignalSpy accepted(&window, &ModularFloatingWindow::answer_accepted);
    QSignalSpy handed_on(&window, &ModularFloatingWindow::text_processed);
    QTest::keyClick(&box, c.key, c.modifiers);

    const bool escaped = !window.isVisible() && handed_on.count() == 0;
    EXPECT_EQ(escaped ? 1 : 0, c.escape);
    EXPECT_EQ(accepted.count(), c.enter);
    EXPECT_EQ(handed_on.count(), c.ctrl_enter);
    // A swallowed Return leaves no line break; a passed key reaches the box.
    EXPECT_EQ(box.toPlainText() != "hello" && !box.toPlainText().isEmpty(), c.reaches_box);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(KeyCase{"return", Qt::Key_Return, Qt::NoModifier, 0, 1, 0, false},
                      KeyCase{"shift_return", Qt::Key_Return, Qt::ShiftModifier, 0, 1, 0, false},
                      KeyCase{"alt_enter", Qt::Key_Enter, Qt::AltModifier, 0, 1, 0, false},
                      KeyCase{"ctrl_keypad_enter", Qt::Key_Enter,
                              Qt::ControlModifier | Qt::KeypadModifier, 0, 0, 1, false},
                      KeyCase{"escape", Qt::Key_Escape, Qt::NoModifier, 1, 0, 0, false},
                      KeyCase{"shift_escape", Qt::Key_Escape, Qt::ShiftModifier, 1, 0, 0, false},
                      KeyCase{"letter", Qt::Key_A, Qt::NoModifier, 0, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowKeys, OtherKeysReachTheBox) {
    testing::FakeAgents agents;
    FloatingWindowServices services;
    services.agents = &agents;
    services.screens = std::make_unique<testing::FakeScreens>();
    ModularFloatingWindow window(std::move(services));
    window.show_at_cursor(true);
    QTextEdit& box = *window.widgets().input;
    QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QApplication::sendEvent(&box, &five);
    EXPECT_EQ(box.toPlainText(), "5");
    EXPECT_EQ(window.model().input_text(), "5");
}

}  // namespace
}  // namespace dorvella::ui
