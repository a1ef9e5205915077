// Requests to end the program from outside: WM_CLOSE and the session's end sent to the hidden
// window (as an installer or `taskkill` does), seen through the descriptor an event loop watches.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/quit_signals_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

using platform::QUIT_SIGNAL_TERM;
using platform::QUIT_WINDOW_CLASS;

bool readable(int descriptor, long timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(descriptor), &set);
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &timeout) == 1;
}

// The hidden window of this process, found the way another program finds it.
HWND quit_window() {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, QUIT_WINDOW_CLASS, nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        if (pid == GetCurrentProcessId()) {
            return found;
        }
    }
    return nullptr;
}

TEST(QuitSignalsWin32, CloseAndSessionEndReachTheDescriptorOncePerRequest) {
    platform::Win32QuitSignals signals;
    auto descriptor = signals.install();
    ASSERT_TRUE(descriptor) << platform::to_string(descriptor.error());
    auto again = signals.install();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *descriptor);

    const HWND window = quit_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(readable(*descriptor, 0));
    EXPECT_TRUE(signals.take().empty());

    struct Case {
        const char* what;
        UINT message;
        WPARAM wparam;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"WM_CLOSE", WM_CLOSE, 0, {QUIT_SIGNAL_TERM}},
        {"the session ends", WM_ENDSESSION, TRUE, {QUIT_SIGNAL_TERM}},
        {"the session's end was cancelled", WM_ENDSESSION, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Posted, as another program does: the window procedure runs from this thread's loop.
        ASSERT_TRUE(PostMessageW(window, c.message, c.wparam, 0));
        pump_for(200);
        EXPECT_EQ(readable(*descriptor, 1000), !c.expected.empty());
        EXPECT_EQ(signals.take(), c.expected);
        EXPECT_FALSE(readable(*descriptor, 0));
        EXPECT_TRUE(IsWindow(window)) << "the window stays until the program has ended";
    }
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);

    // Two requests before the loop looks: both are reported.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    pump_for(200);
    EXPECT_EQ(signals.take(), (std::vector<int>{QUIT_SIGNAL_TERM, QUIT_SIGNAL_TERM}));

    signals.uninstall();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(quit_window(), nullptr);
    EXPECT_TRUE(signals.take().empty());
}

}  // namespace
}  // namespace dorvella::testing
