#pragma once

// Small looks at the X desktop for the application's desktop tests, kept apart from the test
// file because Xlib's macros clash with Qt and GoogleTest.

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using Display = struct _XDisplay;

namespace dorvella::testing {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The centre, in root coordinates, of a window named `name` that is embedded in the window
// manager's notification area (an ancestor named "SystemTray", as icewm has it); nothing when
// there is none.
std::optional<ScreenPoint> tray_icon_center(Display* display, const std::string& name);

// Whether a window named `name` (WM_NAME) is mapped and viewable.
bool window_viewable(Display* display, const std::string& name);

// The rectangle, in root coordinates, of the window manager's frame around the window named
// `name` (the window itself when it has no frame); nothing when there is no such window.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<ScreenRect> frame_rect(Display* display, const std::string& name);

// The rectangle of a popup (a viewable override-redirect top-level window, as Qt shows a
// menu) named `name`; nothing while there is none.
std::optional<ScreenRect> popup_rect(Display* display, const std::string& name);

// Gives every keysym (by name: "odiaeresis", "U4E16") that no key carries a free keycode of
// its own, as a keyboard with those keys has, so that xdotool's `key` presses a real key for
// it instead of remapping one for a moment. False when a name is unknown or no keycode is free.
bool bind_keysyms(Display* display, const std::vector<std::string>& names);

// The rectangle, in root coordinates, of the viewable window named `name` itself (without a
// window manager's frame); nothing while there is none.
std::optional<ScreenRect> window_rect(Display* display, const std::string& name);

// The root window's picture, or the part of it inside `crop` (cut to the screen); a null
// image when it could not be taken.
QImage grab_screen(Display* display, std::optional<ScreenRect> crop = std::nullopt);

// The root window's picture as a PNG file, or the part of it inside `crop` (cut to the
// screen). False when it could not be taken or written.
bool save_screenshot(Display* display, const std::filesystem::path& file,
                     std::optional<ScreenRect> crop = std::nullopt);

}  // namespace dorvella::testing
