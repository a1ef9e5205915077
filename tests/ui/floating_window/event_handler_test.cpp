// The key table of the input box's filter: which keys become signals and are swallowed.

#include "ui/windows/floating_window/event_handler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace dorvella::ui {
namespace {

// Sends key presses to a QTextEdit that has an EventHandler installed as its event filter, and
// checks what the handler signals and what the box still receives. Each KeyCase row gives one
// press, the expected count of the three signals and whether the box ends up with text; the
// KeyTable body runs once per row. The other tests cover key naming, the report for ordinary keys
// and the Enter callback. Each widget test installs the filter before it sends a key.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int escape, enter, ctrl_enter;
    bool reaches_box;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, SignalsAndConsumption) {
    const KeyCase& c = GetParam();
    QWidget window;
    QTextEdit box(&window);
    EventHandler handler(&window);
    handler.install_event_filter(&box);
    // A spy records just what is emitted after its construction, so all three must exist before
    // the key is sent.
    QSignalSpy escape(&handler, &EventHandler::escape_pressed);
    QSignalSpy enter(&handler, &EventHandler::enter_pressed);
    QSignalSpy ctrl_enter(&handler, &EventHandler::ctrl_enter_pressed);

    // keyClick delivers a press and then a release before it returns, so the counts can be read at
    // once, and an expected 1 also means that the release adds no second signal.
    QTest::keyClick(&box, c.key, c.modifiers);

    EXPECT_EQ(escape.count(), c.escape);
    EXPECT_EQ(enter.count(), c.enter);
    EXPECT_EQ(ctrl_enter.count(), c.ctrl_enter);
    // A swallowed Return leaves no line break; a passed key reaches the box.
    EXPECT_EQ(!box.toPlainText().isEmpty(), c.reaches_box);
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

TEST(EventHandler, KeyNames) {
    // A digit is named by its key code: Key_5 is 0x35, decimal 53, and Key_0 below is 48.
    EXPECT_EQ(EventHandler::_get_key_name(Qt::Key_5, Qt::ControlModifier), "Ctrl+Key_53");
    // Ctrl comes before Shift in the name, whatever the order of the flags.
    EXPECT_EQ(EventHandler::_get_key_name(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier),
              "Ctrl+Shift+A");
    EXPECT_EQ(EventHandler::_get_key_name(Qt::Key_F4, Qt::AltModifier), "Alt+F4");
    EXPECT_EQ(EventHandler::_get_key_name(Qt::Key_0, Qt::NoModifier), "Key_48");
    EXPECT_EQ(EventHandler::_get_key_name(Qt::Key_Backspace, Qt::NoModifier), "Backspace");
}

TEST(EventHandler, OtherKeysAreReportedByNameAndReachTheBox) {
    QWidget window;
    QTextEdit box(&window);
    EventHandler handler(&window);
    handler.install_event_filter(&box);
    QSignalSpy keys(&handler, &EventHandler::key_pressed);
    QKeyEvent ctrl_five(QEvent::KeyPress, Qt::Key_5, Qt::ControlModifier, QStringLiteral("5"));
    QApplication::sendEvent(&box, &ctrl_five);
    // An assertion, because the next line reads the first recorded signal.
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(keys.at(0).at(0).toString(), "Ctrl+Key_53");
    // Read before the second event, which carries no modifiers.
    EXPECT_EQ(handler.get_current_modifiers(), Qt::ControlModifier);
    QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QApplication::sendEvent(&box, &five);
    EXPECT_EQ(box.toPlainText(), "5");
}

TEST(EventHandler, EnterCallbackGetsTheBoxText) {
    QWidget window;
    QTextEdit box(&window);
    box.setPlainText("hello");
    EventHandler handler(&window);
    handler.install_event_filter(&box);
    QString seen;
    handler.set_enter_callback([&](const QString& text) { seen = text; });
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(seen, "hello");
}

}  // namespace
}  // namespace dorvella::ui
