/*
 * Finds windows on an X display by their names and reports where they are, whether they can be
 * seen, and what the screen shows. The lookups start at the root window, read its tree through
 * children_of and name_of, and keep the first window that passes their tests; those that must look
 * deeper hand a lambda to walk. They keep nothing between calls, so a caller waiting for a window
 * has to ask again. An ErrorTrap stands at the top of each lookup because a window may vanish
 * between being listed and being asked about. bind_keysyms differs in that it changes the server's
 * keyboard mapping.
 */
#include "x_probe.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

#include "desktop_session.h"

// Xlib last: its macros clash with Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorvella::testing {

namespace {

// Windows come and go while the tree is walked: errors about vanished ones are ignored while
// an ErrorTrap lives (Xlib's default handler would end the process).
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        // X errors arrive later than the requests that caused them. This round trip delivers
        // errors of earlier requests to the earlier handler, so the trap does not swallow them.
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignore_error);
    }
    ~ErrorTrap() {
        // Waits for the errors of requests made during the trap's life while ignore_error is still
        // installed; otherwise a late one would reach the restored handler.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    // The handler is one setting for the whole process, so a copy would restore it a second time,
    // possibly over a newer one.
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// _NET_WM_NAME (UTF-8), else WM_NAME of any encoding; Qt sets both as UTF-8 text, which
// XFetchName does not return.
std::string name_of(Display* display, Window window) {
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (Atom property : {net_wm_name, static_cast<Atom>(XA_WM_NAME)}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so up to 16384 bytes of a name are read. A
        // missing property also returns Success, with no items, and the loop then tries the next
        // one.
        if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            std::string name(reinterpret_cast<const char*>(data), count);
            XFree(data);
            // Only 8-bit items are text; for wider formats count is a number of items, not of
            // bytes.
            if (format == 8 && !name.empty()) {
                return name;
            }
        }
    }
    return {};
}

std::vector<Window> children_of(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    // A window that has vanished makes the query fail and yields an empty list, so walk treats it
    // as having no children.
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        result.assign(children, children + count);
        if (children != nullptr) {
            XFree(children);
        }
    }
    return result;
}

// Every window below `top`, depth first, with whether an ancestor is named `ancestor`.
void walk(Display* display, Window top, const std::string& ancestor, bool inside,
          const std::function<void(Window, bool)>& visit) {
    for (Window child : children_of(display, top)) {
        // The flag covers ancestors only: the window named `ancestor` is itself visited with its
        // parent's flag, and its descendants get true.
        visit(child, inside);
        walk(display, child, ancestor, inside || name_of(display, child) == ancestor, visit);
    }
}

}  // namespace

std::optional<ScreenPoint> tray_icon_center(Display* display, const std::string& name) {
    ErrorTrap trap(display);
    std::optional<ScreenPoint> found;
    const Window root = DefaultRootWindow(display);
    walk(display, root, "SystemTray", false, [&](Window window, bool in_tray) {
        // walk cannot be stopped early, so once a match is found the remaining visits return here
        // and the first match stands.
        if (found || !in_tray || name_of(display, window) != name) {
            return;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            return;
        }
        int x = 0;
        int y = 0;
        Window unused = 0;
        // Translates the middle of the window to root coordinates: a 24x24 icon whose corner is at
        // (1000, 740) gives (1012, 752).
        XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2,
                              &x, &y, &unused);
        found = ScreenPoint{x, y};
    });
    return found;
}

bool window_viewable(Display* display, const std::string& name) {
    ErrorTrap trap(display);
    bool viewable = false;
    // A window, not the tray icon: the icon's window carries the application's name too.
    walk(display, DefaultRootWindow(display), "SystemTray", false,
         [&](Window window, bool in_tray) {
             // A match that is not viewable leaves the result false, so a later window of the same
             // name can still make it true.
             if (viewable || in_tray || name_of(display, window) != name) {
                 return;
             }
             XWindowAttributes attributes{};
             viewable = XGetWindowAttributes(display, window, &attributes) &&
                        attributes.map_state == IsViewable;
         });
    return viewable;
}

std::optional<ScreenRect> frame_rect(Display* display, const std::string& name) {
    ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    std::optional<ScreenRect> found;
    // The top-level frames are the root's children; the named window is one of them or below.
    for (Window top : children_of(display, root)) {
        // walk visits only what is below its start, so the top-level window's own name is tested
        // here. The empty ancestor name passed to it has no effect, as the lambda ignores the
        // flag.
        bool holds = name_of(display, top) == name;
        walk(display, top, "", false,
             [&](Window window, bool) { holds = holds || name_of(display, window) == name; });
        XWindowAttributes attributes{};
        if (!holds || !XGetWindowAttributes(display, top, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        // A root child's position is already relative to the root, so no translation is needed.
        found = ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
        break;
    }
    return found;
}

std::optional<ScreenRect> popup_rect(Display* display, const std::string& name) {
    ErrorTrap trap(display);
    for (Window top : children_of(display, DefaultRootWindow(display))) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, top, &attributes) && attributes.map_state == IsViewable &&
            attributes.override_redirect && name_of(display, top) == name) {
            return ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
        }
    }
    return std::nullopt;
}

bool bind_keysyms(Display* display, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        KeySym keysym = XStringToKeysym(name.c_str());
        if (keysym == NoSymbol) {
            return false;
        }
        // A keysym that some key already carries keeps its key and uses up no spare one.
        if (XKeysymToKeycode(display, keysym) != 0) {
            continue;
        }
        const int spare = spare_keycode(display);
        // Names handled before a failure keep their new keys; nothing is rolled back.
        if (spare == 0) {
            return false;
        }
        // The two entries are the key's plain and shifted levels, so it gives the same keysym with
        // or without Shift.
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, spare, 2, both, 1);
        XSync(display, False);
    }
    return true;
}

std::optional<ScreenRect> window_rect(Display* display, const std::string& name) {
    ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    std::optional<ScreenRect> found;
    walk(display, root, "SystemTray", false, [&](Window window, bool in_tray) {
        XWindowAttributes attributes{};
        if (found || in_tray || name_of(display, window) != name ||
            !XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            return;
        }
        int x = 0;
        int y = 0;
        Window unused = 0;
        // The attributes give a position relative to the parent, which may be a frame. A window at
        // (4, 24) in a frame at (100, 50) comes out as (104, 74).
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &unused);
        found = ScreenRect{x, y, attributes.width, attributes.height};
    });
    return found;
}

QImage grab_screen(Display* display, std::optional<ScreenRect> crop) {
    ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, root, &attributes)) {
        return {};
    }
    ScreenRect area{0, 0, attributes.width, attributes.height};
    if (crop) {
        const int left = std::max(0, crop->x);
        const int top = std::max(0, crop->y);
        // On a 1280x800 screen, a crop at (-10, 700) of 100x200 becomes left 0, top 700, right 90,
        // bottom 800: an area of 90x100. XGetImage fails for areas reaching beyond the screen,
        // hence the cut.
        const int right = std::min(attributes.width, crop->x + crop->width);
        const int bottom = std::min(attributes.height, crop->y + crop->height);
        if (right <= left || bottom <= top) {
            return {};
        }
        area = ScreenRect{left, top, right - left, bottom - top};
    }
    XImage* image = XGetImage(display, root, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    QImage picture(area.width, area.height, QImage::Format_RGB32);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Takes the low 24 bits as red, green and blue and sets the top byte to opaque:
            // 0x112233 becomes 0xFF112233.
            picture.setPixel(x, y, static_cast<unsigned>(pixel & 0xFFFFFF) | 0xFF000000u);
        }
    }
    XDestroyImage(image);
    return picture;
}

bool save_screenshot(Display* display, const std::filesystem::path& file,
                     std::optional<ScreenRect> crop) {
    const QImage picture = grab_screen(display, crop);
    if (picture.isNull()) {
        return false;
    }
    std::error_code ec;
    // The error code overload does not throw; if the directory is missing afterwards, save returns
    // false.
    std::filesystem::create_directories(file.parent_path(), ec);
    return picture.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace dorvella::testing
