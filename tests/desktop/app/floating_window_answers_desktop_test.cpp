// What the floating window shows and types, through the real program against a local chat
// server that misbehaves on cue: failures are shown and never typed, an answer to an abandoned
// text is never shown, text typed during a request is processed afterwards, Enter types the
// answer the user read without asking again, a long answer stays on the screen, and a quit
// with a call in flight ends the program at once. Screenshots go to artifacts/app.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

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
using testing::RecordedRequest;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

class WindowAnswers : public AppDesktop {
protected:
    // Starts the program and an xterm that writes every byte it receives to typed.txt, and
    // makes the xterm the active window.
    void start_with_target() {
        write_file(bin() / "settings.toml", settings(true));
        app_ = &start("out.log");
        ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
        const auto target = desktop().start_xterm(
            "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed().string() + "'"});
        ASSERT_TRUE(target);
        target_ = *target;
        ASSERT_TRUE(eventually([&] { return desktop().active_window() == target_; }));
    }
    fs::path typed() const { return root() / "typed.txt"; }
    bool window_shown() { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }
    // Waits for the program's log to tell that the window shows a result or an error.
    bool result_logged(int times) const {
        return eventually(
            [&] { return count(output("out.log"), "Window state changed to: complete") >= times; },
            20s);
    }
    void quit() {
        ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
        ASSERT_TRUE(app_->waitForFinished(30000));
        EXPECT_EQ(app_->exitCode(), 0);
    }

    QProcess* app_ = nullptr;
    unsigned long target_ = 0;
};

TEST_F(WindowAnswers, FailuresAreShownAsErrorsAndNeverTyped) {
    start_with_target();
    chat_.set_default_reply(ChatReply::http_error(500, "upstream exploded"));
    show_window_and_type("Hello");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    std::this_thread::sleep_for(500ms);  // the growth animation
    screenshot("window_error", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    EXPECT_NE(output("out.log").find("The model could not be reached: HTTP 500 \u2014 upstream "
                                     "exploded"),
              std::string::npos)
        << output("out.log");

    // Enter asks again, fails again: nothing is typed and the window stays.
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(2, 20s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(read_file(typed()), "");

    // A 200 whose body is not JSON is a failure as well.
    chat_.set_default_reply(ChatReply::raw(200, "<html>gateway page</html>", "text/html"));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(3, 20s));
    EXPECT_TRUE(eventually([&] {
        return output("out.log").find("The model's answer could not be read") != std::string::npos;
    })) << output("out.log");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(read_file(typed()), "");
    quit();
}

// An answer the model stopped at its length limit is shown with a note saying so, and Enter
// types the answer as it stands; one the provider's filter withheld is an error, never typed.
TEST_F(WindowAnswers, ACutOffAnswerIsTypedWithItsNoteShownAndAWithheldOneIsNot) {
    start_with_target();
    chat_.set_default_reply(ChatReply::finished("Once upon a time there", "length"));
    show_window_and_type("Tell a story");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    std::this_thread::sleep_for(500ms);  // the growth animation
    screenshot("window_cut_off", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    EXPECT_TRUE(logged("out.log", "cut off at the length limit")) << output("out.log");
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "Once upon a time there"; }))
        << "typed: '" << read_file(typed()) << "'";
    EXPECT_EQ(chat_.request_count(), 1U);

    chat_.set_default_reply(ChatReply::finished("something withheld", "content_filter"));
    show_window_and_type("Another story");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(2, 20s));
    EXPECT_TRUE(eventually([&] {
        return output("out.log").find("The provider's content filter withheld the answer") !=
               std::string::npos;
    })) << output("out.log");
    ASSERT_TRUE(result_logged(2)) << output("out.log");
    std::this_thread::sleep_for(500ms);
    screenshot("window_content_filter", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(3, 20s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(read_file(typed()), "Once upon a time there");
    quit();
}

TEST_F(WindowAnswers, EnterTypesTheFreshPreviewWithoutANewRequest) {
    start_with_target();
    chat_.set_default_reply(ChatReply::text("Bonjour"));
    show_window_and_type("Hello");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    // The server would now answer differently: what is typed is what the user read.
    chat_.set_default_reply(ChatReply::text("Salut"));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "Bonjour"; }))
        << "typed: '" << read_file(typed()) << "'";
    EXPECT_EQ(chat_.request_count(), 1U);
    quit();
}

TEST_F(WindowAnswers, AnAbandonedTextsLateAnswerIsNeverShownNorTyped) {
    start_with_target();
    chat_.set_handler([](const RecordedRequest& request) {
        return request.user_text() == "slow first" ? ChatReply::text("FIRST").after(3000ms)
                                                   : ChatReply::text("SECOND");
    });
    show_window_and_type("slow first");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return !window_shown(); }));
    show_window_and_type("second");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chat_.wait_for_requests(2, 20s));
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    std::this_thread::sleep_for(3000ms);  // past the moment the first answer would arrive
    screenshot("window_second_answer", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    // Enter types the preview on screen without a call: it answers "second".
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "SECOND"; }))
        << "typed: '" << read_file(typed()) << "'";
    EXPECT_EQ(chat_.request_count(), 2U);
    quit();
}

TEST_F(WindowAnswers, TextTypedDuringARequestIsProcessedAfterIt) {
    start_with_target();
    chat_.set_handler([](const RecordedRequest& request) {
        const std::string text = request.user_text();
        return ChatReply::text("answer to " + text).after(text == "first" ? 2500ms : 0ms);
    });
    show_window_and_type("first");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_EQ(xdotool({"type", "--delay", "40", " more"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(2, 20s)) << output("out.log");
    EXPECT_EQ(chat_.requests()[1].user_text(), "first more");
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "answer to first more"; }))
        << "typed: '" << read_file(typed()) << "'";
    EXPECT_EQ(chat_.request_count(), 2U);
    quit();
}

TEST_F(WindowAnswers, ALongAnswerIsReadableAndTheWindowStaysOnTheScreen) {
    start_with_target();
    std::string answer;
    for (int i = 1; i <= 30; ++i) {
        answer += "Line " + std::to_string(i) + " of a long answer\n";
    }
    chat_.set_default_reply(ChatReply::text(answer));
    // The cursor near the bottom edge of the 1024x768 screen.
    ASSERT_EQ(xdotool({"mousemove", "300", "740"}), 0);
    show_window_and_type("Tell me a lot");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_TRUE(result_logged(1)) << output("out.log");
    std::this_thread::sleep_for(1000ms);  // the growth animation
    const auto rect = testing::frame_rect(desktop().display(), WINDOW_TITLE);
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->height, 232);
    EXPECT_GE(rect->y, 0);
    EXPECT_LE(rect->y + rect->height, 768);
    EXPECT_LE(rect->height, static_cast<int>(768 * 0.6) + 1);
    screenshot("window_long_answer", rect);
    quit();
}

TEST_F(WindowAnswers, SigtermDuringALongCallEndsTheProgramCleanly) {
    start_with_target();
    chat_.set_default_reply(ChatReply::text("too late").after(20000ms));
    show_window_and_type("Hello");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
    ASSERT_TRUE(app_->waitForFinished(30000));
    std::cout << "[ info ] quit with a call in flight took " << clock.elapsed() << " ms\n";
    // Before, the call's thread was ended by force after 3 s and the process died by SIGABRT.
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_->exitCode(), 0);
    EXPECT_EQ(count(output("out.log"), "Application shutdown complete"), 1) << output("out.log");
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
