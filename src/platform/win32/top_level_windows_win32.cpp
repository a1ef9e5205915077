#include "platform/win32/top_level_windows_win32.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

HWND to_hwnd(WindowId window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<WindowId>*>(param)->push_back(
        static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)));
    return TRUE;  // visit every window
}

}  // namespace

std::vector<WindowId> Win32TopLevelWindows::enumerate() {
    std::vector<WindowId> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool Win32TopLevelWindows::is_visible(WindowId window) {
    return IsWindowVisible(to_hwnd(window)) != 0;
}

std::string Win32TopLevelWindows::title(WindowId window) {
    HWND hwnd = to_hwnd(window);
    int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return win32::to_utf8(text);
}

Result<void> Win32TopLevelWindows::restore(WindowId window) {
    // The result is the window's earlier visibility, not a success flag.
    ShowWindow(to_hwnd(window), SW_RESTORE);
    return {};
}

Result<void> Win32TopLevelWindows::bring_to_front(WindowId window) {
    if (!SetForegroundWindow(to_hwnd(window))) {
        return win32::last_error("SetForegroundWindow", GetLastError());
    }
    return {};
}

}  // namespace dorvella::platform
