/*
 * Answers questions about top-level windows and acts on them through direct Win32 calls. Ids from
 * enumerate() or foreground() are window handles carried as integers, turned back by to_hwnd() at
 * each use. No state is kept between calls, so a window may close after its id was obtained;
 * queries about it then give false, an empty string or 0, or an error from rectangle().
 */
#include "platform/win32/top_level_windows_win32.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

HWND to_hwnd(WindowId window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

// `param` carries the address of the vector that enumerate() keeps alive while EnumWindows() runs.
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
    // One extra place for the terminator, which resize() then drops: "Note" takes 5 and ends as 4.
    // The title can change between the two calls, so the copied count decides.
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
    // Windows limits which processes may take the foreground, so a refusal can be an ordinary
    // outcome.
    if (!SetForegroundWindow(to_hwnd(window))) {
        return win32::last_error("SetForegroundWindow", GetLastError());
    }
    return {};
}

WindowId Win32TopLevelWindows::foreground() {
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
}

std::string Win32TopLevelWindows::class_name(WindowId window) {
    wchar_t buffer[256] = {};
    // Room for 255 characters and the terminator; a longer name is cut.
    int copied = GetClassNameW(to_hwnd(window), buffer, 256);
    return win32::to_utf8(std::wstring(buffer, static_cast<std::size_t>(copied > 0 ? copied : 0)));
}

std::uint32_t Win32TopLevelWindows::process_id(WindowId window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(to_hwnd(window), &pid);
    return pid;
}

// QueryFullProcessImageNameW needs only PROCESS_QUERY_LIMITED_INFORMATION, which Windows grants
// for most processes, elevated ones included. GetModuleFileNameExW would also need
// PROCESS_VM_READ (it reads the other process's memory): with PROCESS_QUERY_INFORMATION alone
// it is always refused, and every process would be "Unknown".
Result<std::string> Win32TopLevelWindows::process_name(std::uint32_t process_id) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        return win32::last_error("OpenProcess", GetLastError());
    }
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    // `length` goes in as the capacity and comes out as the character count, so it is set anew
    // after each growth. The buffer doubles from 260 up to 33280, the first size past 32768, where
    // retries stop.
    while (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
            return win32::last_error("QueryFullProcessImageNameW", error);
        }
        path.resize(path.size() * 2);
        length = static_cast<DWORD>(path.size());
    }
    std::wstring full(path.data(), length);
    std::size_t slash = full.find_last_of(L'\\');
    return win32::to_utf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

bool Win32TopLevelWindows::is_responsive(WindowId window, int timeout_ms) {
    // WM_NULL asks nothing of the target, so a reply shows only that its thread handles messages.
    // SMTO_ABORTIFHUNG ends the wait early for a window that Windows deems hung.
    return SendMessageTimeoutW(to_hwnd(window), WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                               static_cast<UINT>(timeout_ms < 0 ? 0 : timeout_ms), nullptr) != 0;
}

Result<WindowRect> Win32TopLevelWindows::rectangle(WindowId window) {
    RECT rect{};
    if (!GetWindowRect(to_hwnd(window), &rect)) {
        return win32::last_error("GetWindowRect", GetLastError());
    }
    // right and bottom lie just past the window: left 100 and right 500 mean a width of 400.
    return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

Result<ScreenPoint> Win32TopLevelWindows::cursor_position() {
    POINT point{};
    if (!GetCursorPos(&point)) {
        return win32::last_error("GetCursorPos", GetLastError());
    }
    return ScreenPoint{point.x, point.y};
}

}  // namespace dorvella::platform
