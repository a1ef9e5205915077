// The output buffer on a real label: states, texts, signal order and the animation frames.

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "ui/windows/floating_window/output_buffer.h"

namespace dorvella::ui {
namespace {

// Runs the buffer against a real QLabel and logs three of its signals into one shared list, so a
// test can check the order between different signals, which separate spies would not show. A test
// usually starts processing, empties the list, makes one call and compares the whole list.
class OutputBufferTest : public ::testing::Test {
protected:
    OutputBufferTest() {
        QObject::connect(&buffer, &OutputBuffer::content_updated, [this](const QString& text) {
            events.push_back("content_updated:" + text.toStdString());
        });
        QObject::connect(&buffer, &OutputBuffer::state_changed, [this](const QString& state) {
            events.push_back("state_changed:" + state.toStdString());
        });
        QObject::connect(&buffer, &OutputBuffer::display_cleared,
                         [this] { events.push_back("display_cleared"); });
    }

    QLabel label;
    // Declared after the label it draws on, so it is destroyed before it.
    OutputBuffer buffer{&label};
    std::vector<std::string> events;
};

TEST_F(OutputBufferTest, AnimationShowsOneTwoThreeAndNoDotsEveryHalfSecond) {
    buffer.start_processing("polish");
    EXPECT_EQ(label.text(), "Processing with polish.");  // the first frame at once
    EXPECT_EQ(buffer.get_state(), "processing");
    EXPECT_TRUE(buffer.is_processing());
    EXPECT_EQ(buffer.get_processing_agent(), "polish");
    EXPECT_EQ(events, (std::vector<std::string>{"state_changed:processing"}));

    // The frames must be awaited in this order, since each wait begins from the frame before it.
    // The fourth shows that the cycle wraps from no dots back to one.
    for (const char* frame : {"Processing with polish..", "Processing with polish...",
                              "Processing with polish", "Processing with polish."}) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return label.text() == frame; }, 2000))
            << frame << " / " << label.text().toStdString();
    }

    buffer.complete_processing("Polished text.");
    // Waits longer than one interval, so a timer still running would have overwritten the result
    // by now.
    QTest::qWait(OutputBuffer::ANIMATION_INTERVAL_MS + 200);
    EXPECT_EQ(label.text(), "Polished text.");  // the animation no longer draws
}

TEST_F(OutputBufferTest, EachOutcomeShowsItsTextAndAnnouncesContentBeforeState) {
    using Call = void (*)(OutputBuffer&);
    const struct {
        const char* name;
        Call call;
        const char* state;
        const char* text;
    } cases[] = {
        {"set_content", [](OutputBuffer& b) { b.set_content("  result \n"); }, "success",
         "  result \n"},
        {"complete_processing", [](OutputBuffer& b) { b.complete_processing("done"); }, "success",
         "done"},
        {"error_processing", [](OutputBuffer& b) { b.error_processing("timeout"); }, "error",
         "Error: timeout"},
        {"cancel_processing", [](OutputBuffer& b) { b.cancel_processing(); }, "cancelled",
         "Processing cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the processing state makes the is_processing() check below meaningful, for
        // set_content too. The state_changed:processing entry this adds is then dropped from the
        // list.
        buffer.start_processing("translation");
        events.clear();
        c.call(buffer);
        EXPECT_EQ(buffer.get_state(), c.state);
        EXPECT_EQ(buffer.get_content(), c.text);
        EXPECT_EQ(label.text(), c.text);
        EXPECT_FALSE(buffer.is_processing());
        // Comparing the whole list also rules out extra or repeated signals.
        EXPECT_EQ(events, (std::vector<std::string>{std::string("content_updated:") + c.text,
                                                    std::string("state_changed:") + c.state}));
    }
}

TEST_F(OutputBufferTest, ClearReturnsToIdleAndEmptiesTheLabel) {
    buffer.start_processing("polish");
    events.clear();
    buffer.clear();
    EXPECT_EQ(buffer.get_state(), "idle");
    EXPECT_EQ(buffer.get_content(), "");
    EXPECT_EQ(buffer.get_processing_agent(), "");
    EXPECT_EQ(label.text(), "");
    EXPECT_TRUE(buffer.is_empty());
    // Clearing announces display_cleared and no content_updated, so a listener that follows the
    // text must handle both signals.
    EXPECT_EQ(events, (std::vector<std::string>{"display_cleared", "state_changed:idle"}));
    QTest::qWait(OutputBuffer::ANIMATION_INTERVAL_MS + 200);
    EXPECT_EQ(label.text(), "");
}

TEST_F(OutputBufferTest, BlankContentIsEmpty) {
    // U+3000 is the ideographic space. Blank text counts as empty here even though set_content
    // keeps surrounding whitespace as given.
    buffer.set_content(QString::fromUtf8(" \u3000\n"));
    EXPECT_TRUE(buffer.is_empty());
    buffer.set_content("x");
    EXPECT_FALSE(buffer.is_empty());
}

}  // namespace
}  // namespace dorvella::ui
