// The foreground-window queries on a real window of another process (Wine's notepad), what
// they answer for a window or process that is gone, and SingleInstanceManager bringing a window
// titled like the program forward.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/error_codes.h"
#include "platform/os.h"
#include "platform_integration/single_instance_manager.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

using platform::WindowId;

WindowId id_of(HWND window) {
    // A window handle is a pointer type, so it passes through an integer of pointer size first.
    // Notepad::id() converts the same way, which keeps ids from both comparable.
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

class TopLevelWindowsWin32 : public NotepadTest {};

TEST_F(TopLevelWindowsWin32, DescribeTheForegroundNotepadWindow) {
    const WindowId window = windows_.foreground();
    // SetUp() has already waited for notepad to be in front, so the query can be checked at once
    // without polling.
    ASSERT_EQ(window, notepad().id());
    EXPECT_EQ(windows_.title(window), "Untitled - Notepad");
    EXPECT_EQ(windows_.class_name(window), "Notepad");
    EXPECT_EQ(windows_.process_id(window), notepad().pid());
    auto name = windows_.process_name(notepad().pid());
    ASSERT_TRUE(name) << platform::to_string(name.error());
    EXPECT_EQ(*name, "notepad.exe");
    EXPECT_TRUE(windows_.is_visible(window));
    EXPECT_TRUE(windows_.is_responsive(window, 1000));

    const auto listed = windows_.enumerate();
    EXPECT_NE(std::find(listed.begin(), listed.end(), window), listed.end());

    auto rect = windows_.rectangle(window);
    ASSERT_TRUE(rect) << platform::to_string(rect.error());
    EXPECT_GT(rect->right - rect->left, 0);
    EXPECT_GT(rect->bottom - rect->top, 0);

    ASSERT_TRUE(SetCursorPos(123, 45));
    EXPECT_EQ(windows_.cursor_position(), (platform::ScreenPoint{123, 45}));
}

TEST_F(TopLevelWindowsWin32, AWindowOrProcessThatIsGone) {
    // Creating and then destroying a window of this thread gives a handle that was once valid.
    // DestroyWindow finishes before it returns, so the queries below already see a dead handle.
    HWND gone = CreateWindowExW(0, L"STATIC", L"short-lived", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    const WindowId window = id_of(gone);
    EXPECT_EQ(windows_.title(window), "");
    EXPECT_EQ(windows_.class_name(window), "");
    EXPECT_EQ(windows_.process_id(window), 0u);
    EXPECT_FALSE(windows_.is_visible(window));
    EXPECT_FALSE(windows_.is_responsive(window, 200));
    auto rect = windows_.rectangle(window);
    ASSERT_FALSE(rect);
    EXPECT_EQ(rect.error().code, platform::ERROR_CODE_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(windows_.bring_to_front(window));

    // A process id nobody has: the name cannot be read.
    EXPECT_FALSE(windows_.process_name(0xFFFFFFF0u));
}

TEST_F(TopLevelWindowsWin32, ActivateExistingInstanceRestoresAWindowTitledLikeTheProgram) {
    // Another program's window whose title names the program counts as the instance's.
    ASSERT_TRUE(SetWindowTextW(notepad().window(), L"Dorvella Tool"));
    // SetUp() left the window in front, so without minimizing it first the final check would hold
    // even if the manager did nothing.
    ShowWindow(notepad().window(), SW_MINIMIZE);
    // The window belongs to another process, so its minimized state is polled rather than assumed.
    ASSERT_TRUE(pump_until([&] { return IsIconic(notepad().window()) != 0; }, 5000));

    SingleInstanceManager manager(unique_name("DorvellaWineActivate"),
                                  InstanceBackends::of(platform::system_os()));
    // This check and the next are EXPECT, not ASSERT, so a failure in them still reaches the line
    // that puts the title back.
    EXPECT_TRUE(manager.activate_existing_instance());
    EXPECT_TRUE(pump_until(
        [&] { return !IsIconic(notepad().window()) && windows_.foreground() == notepad().id(); },
        5000));
    // The whole suite shares this notepad and SetUp() clears only its text, so the title is put
    // back for the test that expects "Untitled - Notepad", whatever the test order.
    SetWindowTextW(notepad().window(), L"Untitled - Notepad");
}

}  // namespace
}  // namespace dorvella::testing
