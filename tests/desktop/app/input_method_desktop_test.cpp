// The real program's floating window with Pinyin composing in it, through fcitx5 and through
// IBus (Qt's input context of each; the input method on a private session bus, keys from
// xdotool): the Latin letters being composed are never sent to the chat server, the committed
// characters are, and Enter and Escape while a composition is open go to the input method,
// never typing the answer or hiding the window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "ibus_session.h"
#include "input_method_session.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ChatReply;
using testing::eventually;
using testing::InputMethodKind;
using testing::read_file;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

class WindowInputMethod : public AppDesktop, public ::testing::WithParamInterface<InputMethodKind> {
protected:
    void SetUp() override {
        AppDesktop::SetUp();
        if (IsSkipped() || HasFailure()) {
            return;
        }
        input_method_ = testing::start_input_method(GetParam());
        ASSERT_TRUE(input_method_->ready()) << input_method_->failure();
        session_bus_ = input_method_->bus_address();
        if (auto* ibus = dynamic_cast<testing::IbusSession*>(input_method_.get())) {
            // The program's configuration folder is its own: IBus's address file goes there,
            // where a desktop's ibus-daemon writes it (Qt's IBus module reads only the file).
            const fs::path file = ibus->address_file();
            ASSERT_FALSE(file.empty());
            fs::create_directories(config_home() / "ibus" / "bus");
            fs::copy_file(file, config_home() / "ibus" / "bus" / file.filename());
        }
    }
    void TearDown() override {
        AppDesktop::TearDown();
        input_method_.reset();
    }
    fs::path typed() const { return root() / "typed.txt"; }
    bool window_shown() { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }
    std::vector<std::string> asked() const {
        std::vector<std::string> texts;
        for (const auto& request : chat_.requests()) {
            texts.push_back(request.user_text());
        }
        return texts;
    }

    std::unique_ptr<testing::InputMethodSession> input_method_;
};

TEST_P(WindowInputMethod, OnlyCommittedTextIsAskedAndEnterOrEscapeEndTheComposition) {
    chat_.set_default_reply(ChatReply::text("Hello"));
    write_file(bin() / "settings.toml", settings(true));
    start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    const auto target = desktop().start_xterm(
        "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed().string() + "'"});
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));

    show_window_and_type("");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    // Pinyin on for the window's box (once its input context has the focus).
    ASSERT_TRUE(eventually([&] {
        return input_method_->set_composing(true) && input_method_->composing() == true;
    })) << input_method_->log_tail();

    // Composing: long past the typing pause, nothing is asked.
    ASSERT_EQ(xdotool({"type", "--delay", "60", "nihao"}), 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(chat_.request_count(), 0U) << output("out.log");
    screenshot(std::string("window_composing_pinyin_") + testing::to_string(GetParam()),
               testing::frame_rect(desktop().display(), WINDOW_TITLE));

    // Space takes the first candidate: the characters alone are asked.
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << output("out.log");
    EXPECT_EQ(asked(), std::vector<std::string>{"你好"});

    // Escape while composing cancels the composition: the window stays, nothing new is asked.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(xdotool({"type", "--delay", "60", "shijie"}), 0);
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(asked(), std::vector<std::string>{"你好"});

    // Return while composing commits the letters as they are (Pinyin's own rule) and types no
    // answer: the window stays, the target got nothing, the new text is asked.
    ASSERT_EQ(xdotool({"type", "--delay", "60", "shijie"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(2, 20s)) << output("out.log");
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(asked(), (std::vector<std::string>{"你好", "你好shijie"}));
    EXPECT_EQ(read_file(typed()), "");

    // With no composition open Return types the answer into the target.
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed()) == "Hello"; }, 15s))
        << read_file(typed()) << output("out.log");
    EXPECT_FALSE(window_shown());
}

INSTANTIATE_TEST_SUITE_P(InputMethods, WindowInputMethod,
                         ::testing::Values(InputMethodKind::FCITX5, InputMethodKind::IBUS),
                         [](const auto& info) { return testing::to_string(info.param); });

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
