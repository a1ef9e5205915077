// The pause after typing, on the real window and its input box: an edit is processed once,
// after the pause, whether the user or the program made it; emptying asks nothing; a text
// whose answer is shown is never asked again; and the text counts of the window's helpers.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "fake_window_services.h"
#include "ui/windows/floating_window/floating_window_text.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

// Types `text` at the end of the box, key by key, as a user would.
void type(QTextEdit& edit, const QString& text) {
    edit.moveCursor(QTextCursor::End);
    QTest::keyClicks(&edit, text);
}

class TypingPauseTest : public ::testing::Test {
protected:
    TypingPauseTest() {
        FloatingWindowServices services;
        services.agents = &agents;
        services.screens = std::make_unique<testing::FakeScreens>();
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        window->show_at_cursor(true);
    }
    QTextEdit& edit() const { return *window->widgets().input; }
    bool wait_for_calls(std::size_t n) {
        return QTest::qWaitFor([&] { return agents.calls().size() >= n; }, 5000);
    }
    bool wait_for_answer(const QString& text) {
        return QTest::qWaitFor(
            [&] {
                return window->model().result_kind() == ResultKind::ANSWER &&
                       window->model().result_text() == text;
            },
            5000);
    }

    testing::FakeAgents agents;
    std::unique_ptr<ModularFloatingWindow> window;
};

TEST_F(TypingPauseTest, UserEditsAreProcessedOnceAfterAPause) {
    QElapsedTimer since_last_edit;
    type(edit(), "hello");
    since_last_edit.start();
    EXPECT_EQ(window->model().input_text(), "hello");  // the model follows every edit
    EXPECT_TRUE(agents.calls().empty());

    ASSERT_TRUE(wait_for_calls(1));
    // The pause is the setting's 800 ms and the input's own 100 ms.
    EXPECT_GE(since_last_edit.elapsed(), 895);
    QTest::qWait(250);
    EXPECT_EQ(agents.calls(), std::vector<std::string>{"translation|hello"});
}

TEST_F(TypingPauseTest, ProgramTextIsTakenAtOnceAndProcessedAfterThePause) {
    window->set_text("set by the program");
    EXPECT_EQ(window->model().input_text(), "set by the program");
    EXPECT_EQ(window->state(), WindowState::INPUT);
    ASSERT_TRUE(wait_for_answer("processed:translation:set by the program"));
    EXPECT_EQ(agents.calls().size(), 1U);

    // The user's edit afterwards is processed as well.
    type(edit(), "!");
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_EQ(agents.calls().back(), "translation|set by the program!");
}

TEST_F(TypingPauseTest, ClearEmptiesBothWithoutACall) {
    type(edit(), "text");
    window->clear_content();
    EXPECT_EQ(window->model().input_text(), "");
    EXPECT_EQ(edit().toPlainText(), "");
    QTest::qWait(1200);
    EXPECT_TRUE(agents.calls().empty());
}

// "a" answered, then "ab" and back to "a" within the pause: the answer shown answers the text
// on screen again, and nothing is asked.
TEST_F(TypingPauseTest, ATextWhoseAnswerIsShownIsNotAskedAgain) {
    type(edit(), "a");
    ASSERT_TRUE(wait_for_answer("processed:translation:a"));
    type(edit(), "b");
    QTest::keyClick(&edit(), Qt::Key_Backspace);
    EXPECT_EQ(edit().toPlainText(), "a");
    QTest::qWait(1300);
    EXPECT_EQ(agents.calls(), std::vector<std::string>{"translation|a"});
    EXPECT_TRUE(window->model().answer_is_current());
}

TEST_F(TypingPauseTest, CleanupStopsProcessing) {
    type(edit(), "pending");
    window->cleanup();
    type(edit(), " more");
    QTest::qWait(1200);
    EXPECT_TRUE(agents.calls().empty());
}

TEST(FloatingWindowText, CountsAndBlankness) {
    const struct {
        const char* text;
        std::size_t chars;
        bool empty;
    } cases[] = {
        {"", 0, true},
        {"hello  world", 12, false},
        {"今天天气很好", 6, false},
        {" 你好\u3000世界 ", 7, false},
        {"😀 a", 3, false},  // a character outside the BMP counts once
        {" \t\n\u3000", 4, true},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(char_count(text), c.chars) << c.text;
        EXPECT_EQ(is_blank(text), c.empty) << c.text;
    }
}

}  // namespace
}  // namespace dorvella::ui
