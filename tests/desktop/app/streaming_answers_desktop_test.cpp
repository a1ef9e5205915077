// Streamed answers through the real program against a local chat server that sends its answer
// slowly, piece by piece, and holds the last piece back until the test lets it go: the part
// received is on screen before the end, Enter in the middle waits and types the whole answer,
// Escape in the middle breaks the transfer off and types nothing, and the setting turns
// streaming off. Screenshots go to artifacts/app.

#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ChatReply;
using testing::count;
using testing::eventually;
using testing::read_file;
using testing::StreamGate;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

// The answer, in the pieces the server sends; the last one is held back.
const std::vector<std::string> kPieces = {
    "Streaming ", "shows ",   "the ",    "answer ",  "while ",  "the ",   "model ",     "is ",
    "still ",     "writing ", "it, ",    "so ",      "a ",      "long ",  "paragraph ", "no ",
    "longer ",    "keeps ",   "you ",    "waiting ", "behind ", "a ",     "progress ",  "line ",
    "for ",       "seconds ", "before ", "the ",     "first ",  "words ", "appear.",
};
std::string whole_answer() {
    std::string text;
    for (const std::string& piece : kPieces) {
        text += piece;
    }
    return text;
}

class StreamingAnswers : public AppDesktop {
protected:
    void start_with_target(bool streaming = true) {
        std::string file = settings(true);
        if (!streaming) {
            file.insert(file.find('\n') + 1, "streaming = false\n");  // into [ai_services]
        }
        write_file(bin() / "settings.toml", file);
        app_ = &start("out.log");
        ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
        const auto target = desktop().start_xterm(
            "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed().string() + "'"});
        ASSERT_TRUE(target);
        ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));
    }
    // A streamed answer, one piece every 60 ms, held before its last piece.
    std::shared_ptr<StreamGate> stream_held_before_the_end() {
        auto gate = std::make_shared<StreamGate>();
        // Pieces on the wire: the role, the texts, [DONE]; the last text is kPieces.size().
        chat_.set_default_reply(ChatReply::stream(kPieces, 60ms).held_before(kPieces.size(), gate));
        return gate;
    }
    fs::path typed() const { return root() / "typed.txt"; }
    bool window_shown() { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }
    void quit() {
        ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
        ASSERT_TRUE(app_->waitForFinished(30000));
        EXPECT_EQ(app_->exitCode(), 0);
    }

    QProcess* app_ = nullptr;
};

// Pixels of the result area (below the input box, left of the send button) that differ
// clearly from the window's background: text.
int text_pixels_in_the_result_area(const QImage& window) {
    const QColor background(17, 24, 39);
    int found = 0;
    for (int y = 115; y < window.height() - 8; ++y) {
        for (int x = 20; x < window.width() - 80; ++x) {
            const QColor c = window.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                200) {
                ++found;
            }
        }
    }
    return found;
}

TEST_F(StreamingAnswers, ThePartReceivedIsShownAndEnterTypesTheWholeAnswer) {
    start_with_target();
    const auto gate = stream_held_before_the_end();
    show_window_and_type("Explain streaming");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    EXPECT_EQ(chat_.requests()[0].json()["stream"], true);
    ASSERT_TRUE(eventually([&] { return gate->reached(); }, 20s));

    // Everything but the last piece has arrived: the window has grown and shows it.
    ASSERT_TRUE(eventually([&] {
        return count(output("out.log"), "Window state changed to: complete") >= 1;
    })) << output("out.log");
    std::this_thread::sleep_for(600ms);  // the growth animation
    const auto rect = testing::frame_rect(desktop().display(), WINDOW_TITLE);
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->height, 232);  // the part received is longer than one line
    const QImage picture = testing::grab_screen(desktop().display(), rect);
    EXPECT_GT(text_pixels_in_the_result_area(picture), 200);
    screenshot("window_streaming", rect);
    EXPECT_FALSE(gate->released());

    // Enter in the middle of the stream waits for its end: nothing is typed yet.
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(read_file(typed()), "");
    EXPECT_TRUE(window_shown());

    gate->release();
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == whole_answer(); }, 30s))
        << "typed: '" << read_file(typed()) << "'";
    EXPECT_EQ(chat_.request_count(), 1U);
    quit();
}

TEST_F(StreamingAnswers, EscapeInTheMiddleBreaksTheTransferOffAndTypesNothing) {
    start_with_target();
    const auto gate = stream_held_before_the_end();
    show_window_and_type("Explain streaming");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_TRUE(eventually([&] { return gate->reached(); }, 20s));
    ASSERT_TRUE(eventually([&] {
        return count(output("out.log"), "Window state changed to: complete") >= 1;
    })) << output("out.log");

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return !window_shown(); }));
    // The program closed the connection while the server still held the rest back.
    EXPECT_TRUE(eventually([&] { return chat_.streams_cut() == 1; }, 10s));
    gate->release();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_file(typed()), "");
    EXPECT_EQ(chat_.request_count(), 1U);
    quit();
}

TEST_F(StreamingAnswers, TheSettingTurnsStreamingOff) {
    start_with_target(false);
    ASSERT_FALSE(HasFatalFailure());
    chat_.set_default_reply(ChatReply::text("Bonjour"));
    show_window_and_type("Hello");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    EXPECT_FALSE(chat_.requests()[0].json().contains("stream")) << chat_.requests()[0].body;
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "Bonjour"; }))
        << "typed: '" << read_file(typed()) << "'";
    quit();
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
