#pragma once

// The desktop's top-level windows: enumeration, title, visibility, restoring and bringing one
// to the front.
//
//   Windows: EnumWindows (top of the Z order first), IsWindowVisible, GetWindowTextW,
//            ShowWindow(SW_RESTORE), SetForegroundWindow.
//   Linux:   EWMH over Xlib on the display of $DISPLAY: the window manager's client list in
//            stacking order (top first; without a window manager, the root's children),
//            _NET_WM_NAME (else WM_NAME), WM_STATE for visibility (normal or iconic counts as
//            visible, as a minimised window does on Windows), and _NET_ACTIVE_WINDOW /
//            _NET_WM_STATE requests to the window manager. Without a display there are no
//            windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

// An HWND on Windows, an X window id on Linux.
using WindowId = std::uint64_t;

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
};

}  // namespace dorvella::platform
