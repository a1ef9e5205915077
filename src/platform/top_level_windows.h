#pragma once

// The desktop's top-level windows: enumeration, title, visibility, restoring and bringing one
// to the front; the foreground window and what the program asks about it (class, owning
// process, rectangle, whether it answers), and the mouse cursor's position.
//
//   Windows: EnumWindows (top of the Z order first), IsWindowVisible, GetWindowTextW,
//            ShowWindow(SW_RESTORE), SetForegroundWindow; GetForegroundWindow, GetClassNameW
//            (256 characters), GetWindowThreadProcessId, OpenProcess +
//            QueryFullProcessImageNameW,
//            GetWindowRect, SendMessageTimeoutW(WM_NULL, SMTO_ABORTIFHUNG), GetCursorPos.
//   Linux:   EWMH over Xlib on the display of $DISPLAY: the window manager's client list in
//            stacking order (top first; without a window manager, the root's children),
//            _NET_WM_NAME (else WM_NAME), WM_STATE for visibility (normal or iconic counts as
//            visible, as a minimised window does on Windows), and _NET_ACTIVE_WINDOW /
//            _NET_WM_STATE requests to the window manager. The foreground window is
//            _NET_ACTIVE_WINDOW (else the input focus); the class is WM_CLASS's class part;
//            the process is _NET_WM_PID with /proc/<pid>/exe; responsiveness is a
//            _NET_WM_PING answered in time where the window supports it, else a round trip to
//            the server; the rectangle is in root coordinates; the cursor from XQueryPointer.
//            Without a display there are no windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

// An HWND on Windows, an X window id on Linux.
using WindowId = std::uint64_t;

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A window's rectangle in screen coordinates; right and bottom are exclusive.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

class TopLevelWindows {
public:
    virtual ~TopLevelWindows() = default;

    // Every top-level window, the top of the Z order first.
    virtual std::vector<WindowId> enumerate() = 0;

    virtual bool is_visible(WindowId window) = 0;

    // The window's title in UTF-8; empty when it has none or the window is gone.
    virtual std::string title(WindowId window) = 0;

    // Shows the window in its normal size and position (un-minimised, un-maximised).
    virtual Result<void> restore(WindowId window) = 0;

    // Makes the window the foreground (active, raised) window.
    virtual Result<void> bring_to_front(WindowId window) = 0;

    // The window that has the keyboard focus; 0 when there is none.
    virtual WindowId foreground() = 0;

    // The window's class name; empty when it has none or the window is gone.
    virtual std::string class_name(WindowId window) = 0;

    // The id of the process that owns the window; 0 when unknown.
    virtual std::uint32_t process_id(WindowId window) = 0;

    // The file name (without folder) of the process's executable; an error when it cannot be
    // read (another user's process, say).
    virtual Result<std::string> process_name(std::uint32_t process_id) = 0;

    // Whether the window's program answered within `timeout_ms`.
    virtual bool is_responsive(WindowId window, int timeout_ms) = 0;

    virtual Result<WindowRect> rectangle(WindowId window) = 0;

    // The mouse cursor's position in screen coordinates.
    virtual Result<ScreenPoint> cursor_position() = 0;
};

}  // namespace dorvella::platform
