#pragma once

// Reading window properties and sending requests to the window manager over Xlib.

#include <X11/Xlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace dorvella::platform {

// The 32-bit items of a window property of `type` (returned as longs by Xlib); empty when the
// window has no such property.
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type);

// A property of 8-bit items of `type` (UTF8_STRING, say) as text; nothing when absent.
std::optional<std::string> text_property(Display* display, Window window, Atom property, Atom type);

// A client message of `message_type` about `window`, sent to the root window the way EWMH
// asks pagers and taskbars to address the window manager.
void send_to_window_manager(Display* display, Window window, Atom message_type,
                            std::initializer_list<long> data);

}  // namespace dorvella::platform
