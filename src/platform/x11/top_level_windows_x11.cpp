#include "platform/x11/top_level_windows_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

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
    if (windows.empty()) {
        windows = long_property(display, root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    }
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
    std::vector<unsigned long> state = long_property(display, window, wm_state, wm_state);
    if (!state.empty()) {
        // ICCCM: NormalState 1 and IconicState 3 (minimised) are shown; 0 is withdrawn.
        return state[0] == NormalState || state[0] == IconicState;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || trap.error()) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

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
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    return trap.result("XSetInputFocus");
}

bool X11TopLevelWindows::has_window_manager(Display* display) {
    return !long_property(display, DefaultRootWindow(display), connection_->atom("_NET_SUPPORTED"),
                          XA_ATOM)
                .empty();
}

}  // namespace dorvella::platform
