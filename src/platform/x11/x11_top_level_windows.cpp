/*
 * Lists, inspects, restores and raises X11 windows over a private display connection, handed out
 * through the factory at the end. Each public method opens the connection on first use, returns an
 * empty, false or error answer if that failed, and then holds an XErrorTrap while its requests
 * run. The trap takes a process-wide mutex, because Xlib has a single error handler for the whole
 * process. Helpers that send requests rely on the caller's trap and on a successful open().
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/top_level_windows.h"

namespace dorvella::platform {

namespace {

constexpr int ERROR_CODE_INVALID_WINDOW_HANDLE = 1400;

// Xlib's default error handler ends the process; a window can vanish between two requests,
// so every request here runs with a handler that records the error instead.
int last_x_error = 0;
// Held for a trap's whole life; guards both last_x_error and the installed handler.
std::mutex x_error_mutex;

// Each error overwrites the one before, so after several failures the latest code remains. Xlib
// ignores the return value.
int record_x_error(Display* /*display*/, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

// Collects X errors for the length of a scope. The mutex is not recursive, so a second trap on the
// same thread, while one is alive, would deadlock; a method sets one and its helpers set none.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : lock_(x_error_mutex), display_(display) {
        // Requests are buffered and their errors arrive later. Syncing first lets errors of
        // earlier requests reach the previous handler instead of being counted here.
        XSync(display_, False);
        last_x_error = 0;
        previous_ = XSetErrorHandler(record_x_error);
    }
    ~XErrorTrap() {
        // Errors of requests still under way must arrive while the recording handler is in place.
        // The mutex is released after this body, once the previous handler is back.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // The first X error since the trap was set, after all requests were processed.
    int error() {
        XSync(display_, False);
        return last_x_error;
    }

private:
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// The 32-bit items of a window property (returned as longs by Xlib).
std::vector<unsigned long> long_property(Display* display, Window window, Atom property,
                                         Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length counts 32-bit units, so up to 1,048,576 items are read. A missing property,
    // another type or another format all give an empty list, which callers cannot tell from a
    // property without items.
    if (XGetWindowProperty(display, window, property, 0, 1L << 20, False, type, &actual_type,
                           &actual_format, &count, &remaining, &data) == Success &&
        data && actual_type == type && actual_format == 32) {
        // Xlib stores format-32 items as C longs, 8 bytes each on 64-bit Linux, so reading them as
        // 32-bit integers would split the values.
        auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) {
        XFree(data);
    }
    return items;
}

std::optional<std::string> utf8_property(Display* display, Window window, Atom property,
                                         Atom utf8_string) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    // Here 1 << 16 units of four bytes allow 262,144 bytes; longer text is cut there. No value
    // means the property is absent or not UTF-8 text, while a present but empty one gives an empty
    // string.
    if (XGetWindowProperty(display, window, property, 0, 1L << 16, False, utf8_string, &actual_type,
                           &actual_format, &count, &remaining, &data) == Success &&
        data && actual_type == utf8_string && actual_format == 8) {
        text = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return text;
}

// Owns its display connection: opened once on demand, closed by the destructor.
class X11TopLevelWindows final : public TopLevelWindows {
public:
    ~X11TopLevelWindows() override {
        if (display_) {
            XCloseDisplay(display_);
        }
    }

    std::vector<WindowId> enumerate() override {
        std::vector<WindowId> result;
        Display* display = open();
        if (!display) {
            return result;
        }
        XErrorTrap trap(display);
        Window root = DefaultRootWindow(display);
        // Bottom to top in both cases; EnumWindows' order is the top first.
        std::vector<unsigned long> windows =
            long_property(display, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        if (windows.empty()) {
            windows = long_property(display, root, atom("_NET_CLIENT_LIST"), XA_WINDOW);
        }
        if (windows.empty()) {
            Window root_return = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            // Reached when neither client list has entries, as without an EWMH window manager. The
            // children come bottom to top, which suits the reversal below.
            if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children) {
                windows.assign(children, children + count);
            }
            if (children) {
                XFree(children);
            }
        }
        // The last entry is the topmost window and becomes the first result.
        result.assign(windows.rbegin(), windows.rend());
        return result;
    }

    bool is_visible(WindowId window) override {
        Display* display = open();
        if (!display) {
            return false;
        }
        XErrorTrap trap(display);
        Atom wm_state = atom("WM_STATE");
        std::vector<unsigned long> state = long_property(display, window, wm_state, wm_state);
        if (!state.empty()) {
            // ICCCM: NormalState 1 and IconicState 3 (minimised) are shown; 0 is withdrawn.
            return state[0] == NormalState || state[0] == IconicState;
        }
        XWindowAttributes attributes{};
        // XGetWindowAttributes returns zero for a window that has vanished; the trap's check adds
        // errors recorded by the property request before it.
        if (!XGetWindowAttributes(display, window, &attributes) || trap.error()) {
            return false;
        }
        return attributes.map_state == IsViewable;
    }

    std::string title(WindowId window) override {
        Display* display = open();
        if (!display) {
            return {};
        }
        XErrorTrap trap(display);
        if (auto name = utf8_property(display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) {
            return *name;
        }
        XTextProperty property{};
        std::string text;
        if (XGetWMName(display, window, &property) && property.value) {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
                for (int i = 0; i < count; ++i) {
                    // WM_NAME may hold several strings separated by null bytes; they are joined
                    // with nothing between them.
                    text += list[i];
                }
                XFreeStringList(list);
            }
            XFree(property.value);
        }
        return text;
    }

    std::optional<OsError> restore(WindowId window) override {
        Display* display = open();
        if (!display) {
            return no_display("restore");
        }
        XErrorTrap trap(display);
        Window root = DefaultRootWindow(display);
        if (has_window_manager(display)) {
            // _NET_WM_STATE remove (0) both maximised states; source 2 (a pager or taskbar).
            send_to_window_manager(display, root, window, atom("_NET_WM_STATE"),
                                   {0, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                                    static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
        }
        // Mapping an iconic window asks the window manager to show it again (ICCCM 4.1.4).
        XMapWindow(display, window);
        // Syncs and reads the trap, so an error of the state message above is also reported under
        // this function name.
        return x_result(trap, "XMapWindow");
    }

    std::optional<OsError> bring_to_front(WindowId window) override {
        Display* display = open();
        if (!display) {
            return no_display("bring_to_front");
        }
        XErrorTrap trap(display);
        Window root = DefaultRootWindow(display);
        // With a window manager the method returns after the message; raising and focusing
        // directly is for a display without one.
        if (has_window_manager(display)) {
            // Source 2: the request comes from outside the window's own program, like a
            // taskbar's, so focus-stealing prevention lets it through.
            send_to_window_manager(display, root, window, atom("_NET_ACTIVE_WINDOW"),
                                   {2, CurrentTime, 0, 0});
            return x_result(trap, "XSendEvent");
        }
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        return x_result(trap, "XSetInputFocus");
    }

private:
    // A failed attempt is remembered as well: tried_ stays true and later calls return null
    // without connecting again.
    Display* open() {
        if (!tried_) {
            tried_ = true;
            display_ = XOpenDisplay(nullptr);
        }
        return display_;
    }

    // Needs an open display_. False makes the server create a name it does not know yet, so a
    // lookup does not fail for want of one.
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    bool has_window_manager(Display* display) {
        return !long_property(display, DefaultRootWindow(display), atom("_NET_SUPPORTED"), XA_ATOM)
                    .empty();
    }

    // The event names the target window but is sent to the root, where the window manager listens
    // through the substructure masks. A client message has room for five longs: data must not hold
    // more, and slots left over stay 0.
    static void send_to_window_manager(Display* display, Window root, Window window,
                                       Atom message_type, std::initializer_list<long> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = message_type;
        event.xclient.format = 32;
        int i = 0;
        for (long value : data) {
            event.xclient.data.l[i++] = value;
        }
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    // Waits for the server to process the requests, then turns the recorded code into an error; no
    // value means success. BadWindow becomes the invalid-handle code, while others keep their X
    // number: BadMatch gives code 8 and "X protocol error 8".
    static std::optional<OsError> x_result(XErrorTrap& trap, const char* function) {
        if (int code = trap.error()) {
            if (code == BadWindow) {
                return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, function,
                               "Invalid window handle."};
            }
            return OsError{code, function, "X protocol error " + std::to_string(code)};
        }
        return std::nullopt;
    }

    // Shares its code with a vanished window; only the message tells the two apart.
    static OsError no_display(const char* function) {
        return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, function, "No X display is available."};
    }

    Display* display_ = nullptr;
    bool tried_ = false;
};

}  // namespace

// Does not connect yet, so it succeeds without an X server too; a missing display shows in the
// results of later calls.
std::unique_ptr<TopLevelWindows> make_top_level_windows() {
    return std::make_unique<X11TopLevelWindows>();
}

}  // namespace dorvella::platform
