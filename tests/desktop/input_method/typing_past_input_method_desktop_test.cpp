// Answers typed into a GTK entry (zenity's) whose fcitx5 composes Pinyin, on Xvfb with icewm
// and fcitx5 on a private session bus: the text arrives exactly (not as Chinese candidates or
// full-width punctuation), and Pinyin is on again afterwards, as the user left it; one left
// off stays off.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "fcitx_session.h"
#include "platform/os.h"
#include "platform_integration/system_integration_service.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;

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

class TypingPastInputMethod : public DesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFailure()) {
            return;
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
        fcitx_ = std::make_unique<testing::FcitxSession>();
        ASSERT_TRUE(fcitx_->ready()) << fcitx_->failure();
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
        if (entry_ && entry_->state() != QProcess::NotRunning) {
            entry_->kill();
            entry_->waitForFinished(5000);
        }
        service_.reset();
        os_ = {};
        app_.reset();
        fcitx_.reset();
        DesktopTest::TearDown();
    }

    // Starts the entry and waits until it has the focus.
    void start_entry() {
        entry_ = std::make_unique<QProcess>();
        entry_->start(QStringLiteral("zenity"),
                      {QStringLiteral("--entry"), QStringLiteral("--title=dv-entry")});
        ASSERT_TRUE(entry_->waitForStarted(10000));
        auto window = desktop().wait_for_window("dv-entry");
        ASSERT_TRUE(window) << desktop().log_tail();
        ASSERT_TRUE(eventually_serving([&] {
            auto active = service_->get_active_window_info();
            return active && active->hwnd == *window;
        })) << desktop().log_tail();
    }

    // Return (passed on by Pinyin with nothing composed) confirms the entry, which prints it.
    std::string entry_text() {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("Return")});
        EXPECT_TRUE(entry_->waitForFinished(10000));
        return QString::fromUtf8(entry_->readAllStandardOutput()).chopped(1).toStdString();
    }

    std::unique_ptr<testing::FcitxSession> fcitx_;
    std::unique_ptr<QGuiApplication> app_;
    platform::Os os_;
    std::unique_ptr<SystemIntegrationService> service_;
    std::unique_ptr<QProcess> entry_;
};

TEST_P(TypingPastInputMethod, TheAnswerArrivesExactlyAndTheStateIsKept) {
    const bool pinyin = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_entry());
    // Asked until the entry's input context has the focus in fcitx5 (it has none before).
    ASSERT_TRUE(eventually_serving(
        [&] { return fcitx_->set_active(pinyin) && fcitx_->state() == (pinyin ? 2 : 1); }))
        << fcitx_->state().value_or(-1) << fcitx_->log_tail();

    const std::string answer = "OK hello, 世界. A-z?";
    const InjectionResult result = service_->inject_text(answer);
    EXPECT_TRUE(result.success);
    // Put back once the target has read the keys (the keyboard's restore after typing).
    EXPECT_TRUE(eventually_serving([&] { return fcitx_->state() == (pinyin ? 2 : 1); },
                                   SystemIntegrationService::KEYBOARD_RESTORE_DELAY + 5s));
    // Long enough for the restore to have happened either way.
    eventually_serving([] { return false; }, SystemIntegrationService::KEYBOARD_RESTORE_DELAY + 1s);
    EXPECT_EQ(fcitx_->state(), pinyin ? 2 : 1);
    EXPECT_EQ(entry_text(), answer);
}

INSTANTIATE_TEST_SUITE_P(PinyinOnOrOff, TypingPastInputMethod, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "pinyin_on" : "pinyin_off"; });

}  // namespace
}  // namespace dorvella
