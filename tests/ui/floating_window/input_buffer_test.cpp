// The input buffer on a real text box: edits reported after a pause, text set by the program
// reported at once, and the counts.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "ui/windows/floating_window/input_buffer.h"

namespace dorvella::ui {
namespace {

// Types `text` at the end of the box, key by key, as a user would.
void type(QTextEdit& edit, const QString& text) {
    edit.moveCursor(QTextCursor::End);
    QTest::keyClicks(&edit, text);
}

class InputBufferTest : public ::testing::Test {
protected:
    QTextEdit edit;
    InputBuffer buffer{&edit};
    QSignalSpy changed{&buffer, &InputBuffer::text_changed};
};

TEST_F(InputBufferTest, UserEditsAreReportedOnceAfterAPause) {
    QElapsedTimer since_last_edit;
    type(edit, "hello");
    since_last_edit.start();
    EXPECT_EQ(buffer.get_content(), "hello");  // the copy follows every edit
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(changed.wait(2000));
    EXPECT_GE(since_last_edit.elapsed(), 95);
    QTest::qWait(250);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "hello");
    EXPECT_GT(buffer.get_last_change_time(), 0.0);
}

TEST_F(InputBufferTest, ProgramTextIsReportedAtOnceWithoutArmingTheTimer) {
    buffer.set_content("set by the program");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "set by the program");
    EXPECT_EQ(edit.toPlainText(), "set by the program");
    QTest::qWait(300);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(buffer.get_last_change_time(), 0.0);  // not an edit by the user

    // The buffer still watches the box afterwards.
    type(edit, "!");
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(changed.at(1).at(0).toString(), "set by the program!");
}

TEST_F(InputBufferTest, ClearEmptiesBothWithoutAReport) {
    QSignalSpy cleared(&buffer, &InputBuffer::content_cleared);
    buffer.set_content("text");
    buffer.clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(buffer.get_content(), "");
    EXPECT_EQ(edit.toPlainText(), "");
    QTest::qWait(300);
    EXPECT_EQ(changed.count(), 1);  // only set_content's
}

TEST_F(InputBufferTest, CountsAndBlankness) {
    const struct {
        const char* text;
        std::size_t words;
        std::size_t chars;
        bool empty;
    } cases[] = {
        {"", 0, 0, true},
        {"hello  world", 2, 12, false},
        {"今天天气很好", 1, 6, false},  // no spaces: one word
        {" 你好\u3000世界 ", 2, 7, false},
        {"😀 a", 2, 3, false},  // a character outside the BMP counts once
        {" \t\n\u3000", 0, 4, true},
    };
    for (const auto& c : cases) {
        buffer.set_content(QString::fromUtf8(c.text));
        EXPECT_EQ(buffer.get_word_count(), c.words) << c.text;
        EXPECT_EQ(buffer.get_char_count(), c.chars) << c.text;
        EXPECT_EQ(buffer.is_empty(), c.empty) << c.text;
    }
}

TEST_F(InputBufferTest, DebounceTimeIsClamped) {
    const struct {
        int requested;
        int kept;
    } cases[] = {{10, 50}, {50, 50}, {300, 300}, {1000, 1000}, {5000, 1000}};
    for (const auto& c : cases) {
        buffer.set_debounce_time(c.requested);
        EXPECT_EQ(buffer.debounce_time(), c.kept) << c.requested;
    }
}

TEST_F(InputBufferTest, CleanupStopsWatchingAndReporting) {
    type(edit, "pending");
    buffer.cleanup();
    type(edit, " more");
    QTest::qWait(300);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(buffer.get_content(), "pending");
}

}  // namespace
}  // namespace dorvella::ui
