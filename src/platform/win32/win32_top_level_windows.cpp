/*
 * Implements the window interface over Win32 and hands it out through make_top_level_windows(),
 * the one function here visible to other code. Window handles travel as integer ids, converted
 * back at each call, and nothing is cached, so an id may outlive its window.
 */
#include <windows.h>

#include <cstdint>

#include "platform/top_level_windows.h"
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

class Win32TopLevelWindows final : public TopLevelWindows {
public:
    std::vector<WindowId> enumerate() override {
        std::vector<WindowId> windows;
        // EnumWindows() returns only after its last callback, so the address of a local vector
        // stays valid throughout.
        EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
        return windows;
    }

    bool is_visible(WindowId window) override { return IsWindowVisible(to_hwnd(window)) != 0; }

    std::string title(WindowId window) override {
        HWND hwnd = to_hwnd(window);
        int length = GetWindowTextLengthW(hwnd);
        // Covers both an untitled window and a failed call.
        if (length <= 0) {
            return {};
        }
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        int copied = GetWindowTextW(hwnd, text.data(), length + 1);
        // Drops the terminator and any unused tail: room for 5, 4 copied, 4 kept.
        text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        return win32::to_utf8(text);
    }

    std::optional<OsError> restore(WindowId window) override {
        // The result is the window's earlier visibility, not a success flag.
        ShowWindow(to_hwnd(window), SW_RESTORE);
        return std::nullopt;
    }

    std::optional<OsError> bring_to_front(WindowId window) override {
        // Windows may refuse this to a process that is not in the foreground; the caller gets that
        // as an error.
        if (!SetForegroundWindow(to_hwnd(window))) {
            return win32::last_error("SetForegroundWindow", GetLastError());
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<TopLevelWindows> make_top_level_windows() {
    return std::make_unique<Win32TopLevelWindows>();
}

}  // namespace dorvella::platform
