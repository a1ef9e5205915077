// Answers typed into a GTK entry whose input method composes Pinyin, on Xvfb with icewm and a
// real input method on a private session bus, fcitx5 and IBus each: the text arrives exactly
// (not as Chinese candidates or full-width punctuation), the input method is as the user left
// it (Pinyin on again and composing, or still off), and the user's clipboard still holds what
// it held (IBus's answers go through a paste).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "input_method_session.h"
#include "platform/os.h"
#include "platform_integration/system_integration_service.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;
using testing::InputMethodKind;

template <typename Predicate>
bool eventually_serving(Predicate predicate, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    InputMethodKind kind;
    bool pinyin;  // Pinyin on when the answer is typed, else the plain keyboard
};

class TypingPastInputMethod : public DesktopTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFailure()) {
            return;
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
        input_method_ = testing::start_input_method(GetParam().kind);
        ASSERT_TRUE(input_method_->ready()) << input_method_->failure();
        static int argc = 1;
        static char name[] = "typing_past_input_method_desktop_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
        os_ = platform::system_os([](std::chrono::milliseconds duration) {
            eventually_serving([] { return false; }, duration);
        });
        service_ = std::make_unique<SystemIntegrationService>(SystemIntegrationBackends::of(os_));
    }

    void TearDown() override {
        service_.reset();
        os_ = {};
        app_.reset();
        input_method_.reset();
        DesktopTest::TearDown();
    }

    std::filesystem::path entry_file() const { return dir_.path() / "entry.txt"; }
    std::string entry_text() const { return read_file(entry_file()); }

    // Starts the empty entry and waits until it has the focus.
    void start_entry() {
        ASSERT_TRUE(desktop().start_client(
            {"/usr/bin/python3", GTK_ENTRY_SCRIPT, "dv-entry", "", entry_file().string()}));
        auto window = desktop().wait_for_window("dv-entry");
        ASSERT_TRUE(window) << desktop().log_tail();
        ASSERT_TRUE(eventually_serving([&] {
            auto active = service_->get_active_window_info();
            return active && active->hwnd == *window;
        })) << desktop().log_tail();
    }

    // Another application's clipboard holding `text`, owned by it until the test ends.
    void offer_clipboard(const std::string& text) {
        const std::filesystem::path file = dir_.path() / "offered.txt";
        std::ofstream(file) << text;
        ASSERT_TRUE(desktop().start_client(
            {CLIPBOARD_TOOL_EXE, "offer", "text/plain;charset=utf-8", file.string()}));
        ASSERT_TRUE(eventually_serving([&] { return clipboard() == text; }));
    }

    // What another application pastes now, read by another process while this one serves.
    std::string clipboard() {
        const std::filesystem::path file = dir_.path() / "read.txt";
        std::filesystem::remove(file);
        QProcess reader;
        reader.start(CLIPBOARD_TOOL_EXE,
                     {QStringLiteral("read"), QStringLiteral("text/plain;charset=utf-8"),
                      QString::fromStdString(file.string())});
        eventually_serving([&] { return reader.state() == QProcess::NotRunning; });
        return reader.exitCode() == 0 ? read_file(file) : std::string("(nothing)");
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::InputMethodSession> input_method_;
    std::unique_ptr<QGuiApplication> app_;
    platform::Os os_;
    std::unique_ptr<SystemIntegrationService> service_;
};

TEST_P(TypingPastInputMethod, TheAnswerArrivesExactlyAndTheStateIsKept) {
    const bool pinyin = GetParam().pinyin;
    testing::InputMethodSession& input_method = *input_method_;
    ASSERT_NO_FATAL_FAILURE(start_entry());
    // Asked until the entry's input context has the focus (fcitx5 has none before).
    ASSERT_TRUE(eventually_serving([&] {
        return input_method.set_composing(pinyin) && input_method.composing() == pinyin;
    })) << input_method.log_tail();
    ASSERT_NO_FATAL_FAILURE(offer_clipboard("the user's own words"));

    const std::string answer = "OK hello, 世界. A-z?";
    const InjectionResult result = service_->inject_text(answer);
    EXPECT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_TRUE(eventually_serving([&] { return entry_text() == answer; })) << entry_text();
    // Put back once the target has read the keys (the keyboard's restore after typing); long
    // enough for the restore to have happened either way.
    eventually_serving([] { return false; }, SystemIntegrationService::KEYBOARD_RESTORE_DELAY + 1s);
    EXPECT_EQ(input_method.composing(), pinyin) << input_method.log_tail();
    EXPECT_EQ(entry_text(), answer);
    EXPECT_EQ(clipboard(), "the user's own words");

    // The user types on: Pinyin still turns "nihao" and Space into 你好, or the plain
    // keyboard types the letters.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("60"), QStringLiteral("nihao")});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("space")});
    const std::string expected = answer + (pinyin ? "你好" : "nihao ");
    EXPECT_TRUE(eventually_serving([&] { return entry_text() == expected; })) << entry_text();
}

INSTANTIATE_TEST_SUITE_P(PinyinOnOrOff, TypingPastInputMethod,
                         ::testing::Values(Case{InputMethodKind::FCITX5, true},
                                           Case{InputMethodKind::FCITX5, false},
                                           Case{InputMethodKind::IBUS, true},
                                           Case{InputMethodKind::IBUS, false}),
                         [](const auto& info) {
                             return std::string(testing::to_string(info.param.kind)) +
                                    (info.param.pinyin ? "_pinyin_on" : "_pinyin_off");
                         });

}  // namespace
}  // namespace dorvella
