// The translation's target language end to end: the real program with the language pair
// English and Chinese, a local chat server that answers by the language the request names, and
// an xterm as the application in front. An English text is asked for in Chinese; the user
// chooses Japanese in the window's target selector (a click on it, the keyboard in its menu):
// a new request names Japanese at once, and Enter types the Japanese answer while the slow
// Chinese one, arriving later, is never typed. Screenshots go to artifacts/app.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app_fixture.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ChatReply;
using testing::eventually;
using testing::read_file;
using testing::RecordedRequest;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

// The instructions of a chat request (its system message).
std::string instructions(const RecordedRequest& request) {
    return request.json()["messages"][0]["content"].get<std::string>();
}

bool names(const RecordedRequest& request, const std::string& language) {
    return instructions(request).find("Translate the given text to " + language + ".") !=
           std::string::npos;
}

class TranslationTarget : public AppDesktop {};

TEST_F(TranslationTarget, TheChosenLanguageIsAskedForShownAndTyped) {
    write_file(bin() / "settings.toml",
               settings(true, "[agents.translation]\nlanguages = [\"English\", \"Chinese\"]\n"));
    // Into Chinese slowly, into Japanese at once; the answers in ASCII, so that what the xterm
    // receives reads back plainly.
    chat_.set_handler([](const RecordedRequest& request) {
        if (names(request, "Japanese")) {
            return ChatReply::text("JAPANESE ANSWER");
        }
        return ChatReply::text("CHINESE ANSWER").after(4000ms);
    });
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    const fs::path typed = root() / "typed.txt";
    const auto target = desktop().start_xterm(
        "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed.string() + "'"});
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));

    show_window_and_type("Good morning");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << output("out.log");
    EXPECT_TRUE(names(chat_.requests()[0], "Chinese")) << instructions(chat_.requests()[0]);
    const auto window = testing::window_rect(desktop().display(), WINDOW_TITLE);
    ASSERT_TRUE(window);
    screenshot("translation_target_automatic",
               testing::frame_rect(desktop().display(), WINDOW_TITLE));
    // The selector's place on the screen, as the user sees it before and after the choice (the
    // mouse off it, so that its hover colour is not what differs).
    const testing::ScreenRect selector{window->x + 92, window->y + 8, 150, 32};
    const QStringList away{"mousemove", QString::number(window->x + 300),
                           QString::number(window->y + 24)};
    ASSERT_EQ(xdotool(away), 0);
    std::this_thread::sleep_for(200ms);
    const QImage before = testing::grab_screen(desktop().display(), selector);

    // The selector sits right of the agent selector (the window's margin 12, the icon and the
    // agent selector 32 each, 8 apart): a click opens its menu.
    ASSERT_EQ(xdotool({"mousemove", QString::number(window->x + 92 + 40),
                       QString::number(window->y + 8 + 16), "click", "1"}),
              0);
    std::optional<testing::ScreenRect> menu;
    ASSERT_TRUE(eventually([&] {
        menu = testing::popup_rect(desktop().display(), WINDOW_TITLE);
        return menu.has_value();
    })) << "the target menu did not open";
    const int left = std::min(window->x, menu->x);
    const int top = std::min(window->y, menu->y);
    screenshot("window_translation_target",
               testing::ScreenRect{
                   left, top, std::max(window->x + window->width, menu->x + menu->width) - left,
                   std::max(window->y + window->height, menu->y + menu->height) - top});
    // Automatic, English, Chinese, Japanese: the fourth entry (the separator is passed over).
    ASSERT_EQ(xdotool({"key", "--delay", "80", "Down", "Down", "Down", "Down", "Return"}), 0);
    ASSERT_TRUE(
        eventually([&] { return !testing::popup_rect(desktop().display(), WINDOW_TITLE); }));

    // Asked for at once, while the Chinese answer is still on its way.
    ASSERT_TRUE(chat_.wait_for_requests(2, 3s)) << output("out.log");
    EXPECT_TRUE(names(chat_.requests()[1], "Japanese")) << instructions(chat_.requests()[1]);
    EXPECT_EQ(chat_.requests()[1].user_text(), "Good morning");
    EXPECT_TRUE(logged("out.log", "Window state changed to: complete", 10s)) << output("out.log");
    ASSERT_EQ(xdotool(away), 0);
    screenshot("translation_target_chosen", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    EXPECT_NE(testing::grab_screen(desktop().display(), selector), before)
        << "the selector still shows the automatic target";

    // Enter types the answer into Japanese; the Chinese one, arriving later, never is.
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed) == "JAPANESE ANSWER"; }))
        << "typed: '" << read_file(typed) << "'";
    std::this_thread::sleep_for(4500ms);  // past the Chinese answer's delay
    EXPECT_EQ(read_file(typed), "JAPANESE ANSWER");

    // The choice holds for the next text of the run.
    show_window_and_type("Thank you");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(3, 20s)) << output("out.log");
    EXPECT_TRUE(names(chat_.requests()[2], "Japanese")) << instructions(chat_.requests()[2]);
    EXPECT_EQ(chat_.request_count(), 3u);

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
