/*
 * Reads window properties into standard containers and posts client messages to the root window.
 * Both readers follow the same path: one request, a check that type and item width are the
 * expected ones, a copy, then release of Xlib's buffer. No lock is taken here, and X errors go to
 * whichever handler is installed.
 */
#include "platform/x11/x_properties.h"

namespace dorvella::platform {

std::vector<unsigned long> long_property(Display* display, Window window, Atom property,
                                         Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 1L << 20, False, type, &actual_type,
                           &actual_format, &count, &remaining, &data) == Success &&
        data && actual_type == type && actual_format == 32) {
        // Xlib delivers format-32 items as C longs, 8 bytes each on 64-bit Linux, so reading them
        // as a 4-byte type would split every item in two.
        auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    // Stands outside the check above because Xlib can also return a buffer when the type differs.
    if (data) {
        XFree(data);
    }
    return items;
}

std::optional<std::string> text_property(Display* display, Window window, Atom property,
                                         Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display, window, property, 0, 1L << 16, False, type, &actual_type,
                           &actual_format, &count, &remaining, &data) == Success &&
        data && actual_type == type && actual_format == 8) {
        // A present but empty property gives an empty string, which callers can tell from an
        // absent one.
        text = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return text;
}

void send_to_window_manager(Display* display, Window window, Atom message_type,
                            std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message_type;
    event.xclient.format = 32;
    int i = 0;
    // data.l holds five longs, so callers may pass at most five; slots not given stay 0 from the
    // zeroed event.
    for (long value : data) {
        event.xclient.data.l[i++] = value;
    }
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace dorvella::platform
