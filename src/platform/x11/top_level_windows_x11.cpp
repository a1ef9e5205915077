/*
 * Answers questions about X11 windows (order, visibility, title, owner, place, liveness) and has
 * them restored or raised. Each public method except process_name sets an error trap on the shared
 * connection, takes its display, and returns an empty, false, zero or failed answer when there is
 * none. The private helpers set no trap of their own and run under their caller's. Where the root
 * window announces EWMH support, state and activation changes go to the window manager as
 * messages, so success means the request was delivered, not that it was carried out.
 */
#include "platform/x11/top_level_windows_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/x11/x_properties.h"

namespace dorvella::platform {

std::vector<WindowId> X11TopLevelWindows::enumerate() {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return {};
    }
    Window root = DefaultRootWindow(display);
    // Bottom to top in both cases; EnumWindows' order is the top first.
    std::vector<unsigned long> windows =
        long_property(display, root, x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // _NET_CLIENT_LIST is in mapping order, oldest first, so after the reversal below the newest
    // window leads.
    if (windows.empty()) {
        windows = long_property(display, root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    }
    // With neither list published, the root's direct children stand in. Under a window manager
    // that reparents, these are its frames rather than the programs' own windows.
    if (windows.empty()) {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children) {
            windows.assign(children, children + count);
        }
        if (children) {
            XFree(children);
        }
    }
    // Stacking 10, 20, 30 from the bottom up comes back as 30, 20, 10; an empty list stays empty.
    return std::vector<WindowId>(windows.rbegin(), windows.rend());
}

bool X11TopLevelWindows::is_visible(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return false;
    }
    Atom wm_state = x.atom("WM_STATE");
    // WM_STATE names both the property and its type, so the same atom is passed twice.
    std::vector<unsigned long> state = long_property(display, window, wm_state, wm_state);
    if (!state.empty()) {
        // ICCCM: NormalState 1 and IconicState 3 (minimised) are shown; 0 is withdrawn.
        return state[0] == NormalState || state[0] == IconicState;
    }
    // A window without WM_STATE is judged by its mapping. IsViewable needs all its ancestors
    // mapped too, so a mapped window inside an unmapped parent counts as not visible.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || trap.error()) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

// Prefers the UTF-8 _NET_WM_NAME, even when that is an empty string, and converts the older
// WM_NAME only when the first gives no value.
std::string X11TopLevelWindows::title(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return {};
    }
    if (auto name = text_property(display, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) {
        return *name;
    }
    XTextProperty property{};
    std::string text;
    if (XGetWMName(display, window, &property) && property.value) {
        char** list = nullptr;
        int count = 0;
        // A positive return is the number of characters that could not be converted, and the text
        // is still usable; only negative values, such as XLocaleNotSupported, are failures. Hence
        // >= Success rather than ==.
        if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
            for (int i = 0; i < count; ++i) {
                text += list[i];
            }
            XFreeStringList(list);
        }
        XFree(property.value);
    }
    return text;
}

Result<void> X11TopLevelWindows::restore(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return XConnection::no_display("restore");
    }
    if (has_window_manager(display)) {
        // _NET_WM_STATE remove (0) both maximised states; source 2 (a pager or taskbar).
        send_to_window_manager(display, window, x.atom("_NET_WM_STATE"),
                               {0, static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                                static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
    }
    // Mapping an iconic window asks the window manager to show it again (ICCCM 4.1.4).
    XMapWindow(display, window);
    return trap.result("XMapWindow");
}

// Either asks the window manager to activate the window or, with none, raises and focuses it
// directly. The two paths exclude each other: the message leaves stacking and focus to the window
// manager.
Result<void> X11TopLevelWindows::bring_to_front(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return XConnection::no_display("bring_to_front");
    }
    if (has_window_manager(display)) {
        // Source 2: the request comes from outside the window's own program, like a taskbar's,
        // so focus-stealing prevention lets it through.
        send_to_window_manager(display, window, x.atom("_NET_ACTIVE_WINDOW"),
                               {2, CurrentTime, 0, 0});
        return trap.result("XSendEvent");
    }
    // Raising does not move the keyboard focus, so both requests are needed. Focusing a window
    // that is not viewable gives BadMatch.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    return trap.result("XSetInputFocus");
}

// Tests for EWMH support, not for a window manager as such: one that does not publish
// _NET_SUPPORTED counts as absent, and callers then take their direct path.
bool X11TopLevelWindows::has_window_manager(Display* display) {
    return !long_property(display, DefaultRootWindow(display), connection_->atom("_NET_SUPPORTED"),
                          XA_ATOM)
                .empty();
}

}  // namespace dorvella::platform

namespace dorvella::platform {

// Asks three sources in turn: the active-window property, then whether a window manager exists,
// then the server's input focus.
WindowId X11TopLevelWindows::foreground() {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return 0;
    }
    std::vector<unsigned long> active =
        long_property(display, DefaultRootWindow(display), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active.empty()) {
        return active[0];  // None (0) when the window manager says no window is active
    }
    // A window manager is running but has named no active window, so the answer is none. The raw
    // focus below is consulted only without one.
    if (has_window_manager(display)) {
        return 0;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot (1) and None (0) are not windows.
    return focus == PointerRoot ? 0 : focus;
}

std::string X11TopLevelWindows::class_name(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return {};
    }
    XClassHint hint{};
    std::string name;
    // WM_CLASS holds an instance and a class name; for "xterm", "XTerm" the result is "XTerm".
    // Both strings are allocated by Xlib and must be freed, including the unused instance name.
    if (XGetClassHint(display, window, &hint)) {
        if (hint.res_class) {
            name = hint.res_class;
            XFree(hint.res_class);
        }
        if (hint.res_name) {
            XFree(hint.res_name);
        }
    }
    return name;
}

// Reads the id that the window's program published itself; 0 means there is none, and process_name
// rejects that value.
std::uint32_t X11TopLevelWindows::process_id(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return 0;
    }
    std::vector<unsigned long> pid =
        long_property(display, window, x.atom("_NET_WM_PID"), XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
}

// Uses /proc alone, no X connection: if /proc/1234/exe links to /usr/bin/xterm, the result is
// "xterm".
Result<std::string> X11TopLevelWindows::process_name(std::uint32_t process_id) {
    if (process_id == 0) {
        return OsError{ERROR_CODE_INVALID_PARAMETER, "readlink", "No process id."};
    }
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(process_id) / "exe", ec);
    // Reading the link of another user's process is usually refused, which is reported apart from
    // the rest. Other failures, such as a process that has ended, count as a bad id.
    if (ec) {
        return OsError{ec == std::errc::permission_denied ? ERROR_CODE_ACCESS_DENIED
                                                          : ERROR_CODE_INVALID_PARAMETER,
                       "readlink", ec.message()};
    }
    return exe.filename().string();
}

// False for a window that is gone or leaves a ping unanswered within timeout_ms. Can block for
// about that long, but only for windows that list _NET_WM_PING in their WM_PROTOCOLS.
bool X11TopLevelWindows::is_responsive(WindowId window, int timeout_ms) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return false;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || trap.error()) {
        return false;  // gone
    }
    Atom ping = x.atom("_NET_WM_PING");
    Atom* protocols = nullptr;
    int count = 0;
    bool pingable = false;
    if (XGetWMProtocols(display, window, &protocols, &count) && protocols) {
        for (int i = 0; i < count; ++i) {
            pingable = pingable || protocols[i] == ping;
        }
        XFree(protocols);
    }
    // Without the ping protocol the round trip above is all that can be asked.
    return pingable ? answers_ping(display, window, timeout_ms) : true;
}

// Sends one ping to the window and waits for its echo on the root window. The root's event
// selection is widened before sending, so that an early echo is not missed, and put back at the
// end.
bool X11TopLevelWindows::answers_ping(Display* display, Window window, int timeout_ms) {
    XConnection& x = *connection_;
    Window root = DefaultRootWindow(display);
    // The answer is the same message sent to the root window, which reaches this client only
    // while it selects there what the answer is sent with: toolkits differ (GTK sends it with
    // SubstructureNotify|SubstructureRedirect, Qt with StructureNotify|SubstructureRedirect).
    XWindowAttributes root_attributes{};
    // XSelectInput replaces this client's whole mask on the root window, so the current mask is
    // read first, extended by the two bits, and kept for the restore.
    XGetWindowAttributes(display, root, &root_attributes);
    XSelectInput(display, root,
                 root_attributes.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);

    // A new stamp for each ping keeps a late echo of an earlier one from passing as the answer.
    // The first call sends 2, the next 3.
    static unsigned long serial = 0;
    const long stamp = static_cast<long>(++serial & 0x7fffffff) + 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.atom("_NET_WM_PING"));
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    // With NoEventMask the event goes to the client that created the window, whatever events it
    // has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);

    struct Match {
        Atom protocols;
        Atom ping;
        long stamp;
    } match{x.atom("WM_PROTOCOLS"), x.atom("_NET_WM_PING"), stamp};
    // Xlib calls this while it searches the queue, and a predicate must not call Xlib itself; the
    // atoms are therefore looked up beforehand and passed in through Match.
    auto is_answer = [](Display*, XEvent* candidate, XPointer arg) -> Bool {
        const auto* m = reinterpret_cast<const Match*>(arg);
        return candidate->type == ClientMessage &&
               candidate->xclient.message_type == m->protocols &&
               static_cast<Atom>(candidate->xclient.data.l[0]) == m->ping &&
               candidate->xclient.data.l[1] == m->stamp;
    };

    bool answered = false;
    // A fixed deadline on the steady clock: unrelated events that wake the loop do not extend the
    // wait, and changes to the system time do not affect it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!answered) {
        XEvent reply{};
        // Looks in the queue before sleeping, since events Xlib has already read no longer make
        // the socket readable. Only the matching event is removed; others stay queued for their
        // own readers.
        if (XCheckIfEvent(display, &reply, is_answer, reinterpret_cast<XPointer>(&match))) {
            answered = true;
            break;
        }
        // With a timeout of 500 ms and a wake-up after 200, the next sleep lasts at most 300. A
        // timeout of 0 still gets the one queue check above.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // Sleeps only until the server sends something or the time is up.
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
    XSelectInput(display, root, root_attributes.your_event_mask);
    return answered;
}

// The window's area in root coordinates, without its border or the window manager's frame.
Result<WindowRect> X11TopLevelWindows::rectangle(WindowId window) {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return XConnection::no_display("XGetWindowAttributes");
    }
    XWindowAttributes attributes{};
    int left = 0;
    int top = 0;
    Window child = 0;
    // The x and y attributes are relative to the parent, often a frame, so the window's own corner
    // (0, 0) is translated to the root instead.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top,
                               &child)) {
        // A call can fail with no X error recorded; the window is then reported as invalid, so a
        // failure never turns into a rectangle.
        Result<void> failed = trap.result("XGetWindowAttributes");
        return failed ? OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, "XGetWindowAttributes",
                                "Invalid window handle."}
                      : failed.error();
    }
    if (Result<void> checked = trap.result("XGetWindowAttributes"); !checked) {
        return checked.error();
    }
    // Right and bottom lie just outside the window: 640 by 480 at (100, 50) gives 100, 50, 740,
    // 530.
    return WindowRect{left, top, left + attributes.width, top + attributes.height};
}

Result<ScreenPoint> X11TopLevelWindows::cursor_position() {
    XConnection& x = *connection_;
    XConnection::ErrorTrap trap(x);
    Display* display = x.display();
    if (!display) {
        return XConnection::no_display("XQueryPointer");
    }
    Window root = 0;
    Window child = 0;
    ScreenPoint point;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // The queried window is the root, so the window-relative coordinates add nothing and are
    // dropped. The call returns False when the pointer is not on this root's screen.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &point.x, &point.y,
                       &window_x, &window_y, &mask)) {
        return OsError{ERROR_CODE_GEN_FAILURE, "XQueryPointer",
                       "The pointer is on another screen."};
    }
    return point;
}

}  // namespace dorvella::platform
