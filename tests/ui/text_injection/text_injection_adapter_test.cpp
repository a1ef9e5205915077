#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "fake_injection.h"
#include "fake_os.h"
#include "platform/error_codes.h"
#include "platform_integration/system_integration_service.h"
#include "ui/windows/floating_window/window_service_adapters.h"

namespace dorvella::ui {
namespace {

using testing::FakeClipboard;
using testing::FakeInputSynthesis;
using testing::FakeOs;
using testing::FakeWaiter;
using testing::FakeWindow;
using testing::Timeline;

constexpr platform::WindowId EDITOR = 0x501;
constexpr platform::WindowId OTHER = 0x777;
constexpr platform::WindowId OWN = 0x100;  // the floating window
constexpr platform::WindowId TASKBAR = 0x10010;

// The service over fakes, and the window's typing service over it, as the program builds
// them. Each batch of keys is recorded with the window that was in front when it was sent.
class TextInjectionAdapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "text_injection_adapter_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);  // lives as long as the process
        }
    }

    TextInjectionAdapter() {
        const auto own_pid = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
        fakes_.windows->add(FakeWindow{EDITOR, "Editor", true, "Editor", 42, true, {}});
        fakes_.windows->add(FakeWindow{OTHER, "Other", true, "Other", 43, true, {}});
        fakes_.windows->add(FakeWindow{OWN, "Dorvella", true, "Floating", own_pid, true, {}});
        fakes_.windows->add(FakeWindow{TASKBAR, "", true, "Shell_TrayWnd", 7, true, {}});
        fakes_.windows->foreground_window = EDITOR;
        fakes_.input->on_input = [this](const FakeInputSynthesis::Batch&, std::size_t) {
            keys_went_to_.push_back(fakes_.windows->foreground_window);
        };
        service_ = std::make_unique<SystemIntegrationService>(
            SystemIntegrationBackends{fakes_.windows, fakes_.input, clipboard_, waiter_, nullptr});
        typing_ = text_injection_service(
            *service_, [this](const std::string& message) { told_.push_back(message); });
    }

    FakeOs fakes_;
    Timeline timeline_;
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(timeline_);
    std::shared_ptr<FakeWaiter> waiter_ = std::make_shared<FakeWaiter>(timeline_);
    std::unique_ptr<SystemIntegrationService> service_;
    std::unique_ptr<TextInjectionService> typing_;
    std::vector<platform::WindowId> keys_went_to_;
    std::vector<std::string> told_;
};

TEST_F(TextInjectionAdapter, ACapturedWindowServesOneEnter) {
    EXPECT_EQ(typing_->capture_window_context(), "Editor");
    fakes_.windows->foreground_window = OWN;  // the floating window is shown

    EXPECT_TRUE(typing_->inject_text("first").success);
    // A second Enter without a new capture goes to the window in front now, which the user
    // chose; the old target is not brought back.
    fakes_.windows->foreground_window = OTHER;
    EXPECT_TRUE(typing_->inject_text("second").success);

    EXPECT_EQ(keys_went_to_, (std::vector<platform::WindowId>{EDITOR, OTHER}));
    EXPECT_TRUE(told_.empty());
}

TEST_F(TextInjectionAdapter, WhenTheUserMovedOnTheAnswerWaitsOnTheClipboardAndNothingIsPasted) {
    clipboard_->text = "user's text";
    EXPECT_EQ(typing_->capture_window_context(), "Editor");
    fakes_.windows->foreground_window = OTHER;

    InjectionOutcome outcome = typing_->inject_text("answer");

    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error_message, std::string(TARGET_NOT_IN_FRONT));
    EXPECT_TRUE(outcome.left_on_clipboard);
    EXPECT_EQ(told_, std::vector<std::string>{ANSWER_ON_CLIPBOARD_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    // The window's own fallback then asks for the paste keys: refused, nothing is sent.
    EXPECT_FALSE(typing_->send_paste_keys());
    EXPECT_TRUE(keys_went_to_.empty());
    EXPECT_EQ(fakes_.windows->foreground_window, OTHER);
}

// GNOME or KDE Plasma on Wayland: no program may type into the window in front. The answer
// waits on the clipboard, the user is told to paste it, and nothing else is tried.
TEST_F(TextInjectionAdapter, WhereNothingCanBeTypedTheUserIsToldToPaste) {
    EXPECT_EQ(typing_->capture_window_context(), "Editor");
    fakes_.windows->foreground_window = OWN;
    fakes_.input->answers.push_back(
        platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED, "zwp_virtual_keyboard_v1", "no"});

    InjectionOutcome outcome = typing_->inject_text("answer");

    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.left_on_clipboard);
    EXPECT_EQ(told_, std::vector<std::string>{PASTE_IT_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    EXPECT_FALSE(typing_->send_paste_keys());
}

TEST_F(TextInjectionAdapter, ACaptureWhileTheProgramsOwnWindowIsInFrontKeepsTheTarget) {
    EXPECT_EQ(typing_->capture_window_context(), "Editor");
    fakes_.windows->foreground_window = OWN;
    // The hotkey pressed again over the shown window.
    EXPECT_EQ(typing_->capture_window_context(), "Editor");

    EXPECT_TRUE(typing_->inject_text("answer").success);

    EXPECT_EQ(keys_went_to_, std::vector<platform::WindowId>{EDITOR});
}

// On Windows a click on the tray icon gives the taskbar the focus: the tray's show captures
// no target then (not the taskbar, and not an earlier window either), and the answer goes to
// the window in front once the floating window hides.
TEST_F(TextInjectionAdapter, TheTaskbarIsNeverATarget) {
    EXPECT_EQ(typing_->capture_window_context(), "Editor");
    fakes_.windows->foreground_window = TASKBAR;
    EXPECT_EQ(typing_->capture_window_context(), std::nullopt);

    fakes_.windows->foreground_window = OTHER;
    EXPECT_TRUE(typing_->inject_text("answer").success);

    EXPECT_EQ(keys_went_to_, std::vector<platform::WindowId>{OTHER});
}

}  // namespace
}  // namespace dorvella::ui
