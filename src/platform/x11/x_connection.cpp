/*
 * Opens the X display lazily, caches interned atoms, and collects X errors for the life of a trap
 * object. Xlib hands over a request's error only when the server's answer is read, so the trap
 * surrounds its requests with XSync. Locks are taken in a fixed order, the connection's first and
 * then the process-wide trap lock.
 */
#include "platform/x11/x_connection.h"

#include "platform/error_codes.h"

namespace dorvella::platform {

namespace {

// The trap in force: Xlib's error handler is one per process, so the trapped display and the
// first error live here. Written only while the trapping connection's lock is held; one trap at
// a time across connections.
std::mutex trap_mutex;
Display* trapped_display = nullptr;
int trapped_error = 0;
int (*outer_handler)(Display*, XErrorEvent*) = nullptr;

int record_x_error(Display* display, XErrorEvent* event) {
    if (display == trapped_display) {
        // Later errors are often consequences of the first, so the first one is kept.
        if (trapped_error == 0) {
            trapped_error = event->error_code;
        }
        return 0;
    }
    return outer_handler ? outer_handler(display, event) : 0;
}

}  // namespace

XConnection::~XConnection() {
    std::lock_guard lock(mutex_);
    if (display_) {
        XCloseDisplay(display_);
    }
}

Display* XConnection::display() {
    std::lock_guard lock(mutex_);
    // A failed open is remembered too: later calls return null without trying again.
    if (!tried_) {
        tried_ = true;
        display_ = XOpenDisplay(nullptr);
    }
    return display_;
}

Atom XConnection::atom(const char* name) {
    std::lock_guard lock(mutex_);
    if (auto found = atoms_.find(name); found != atoms_.end()) {
        return found->second;
    }
    Display* d = display();
    if (!d) {
        return None;
    }
    Atom value = XInternAtom(d, name, False);
    atoms_.emplace(name, value);
    return value;
}

int XConnection::descriptor() {
    std::lock_guard lock(mutex_);
    Display* d = display();
    return d ? ConnectionNumber(d) : -1;
}

OsError XConnection::no_display(const char* function) {
    return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, function, "No X display is available."};
}

// lock_ is declared before display_, so the lock is already held when display() may open the
// connection.
XConnection::ErrorTrap::ErrorTrap(XConnection& connection)
    : lock_(connection.mutex_), display_(connection.display()) {
    if (!display_) {
        return;
    }
    // Lets errors of earlier requests reach the previous handler before this trap takes over.
    XSync(display_, False);
    trap_mutex.lock();
    trapped_display = display_;
    trapped_error = 0;
    previous_ = XSetErrorHandler(record_x_error);
    // Forwarding to record_x_error itself would recurse without end, so that case leaves no outer
    // handler.
    outer_handler = previous_ == record_x_error ? nullptr : previous_;
}

XConnection::ErrorTrap::~ErrorTrap() {
    if (!display_) {
        return;
    }
    // Drains errors of the last requests while the trap still catches them, before the previous
    // handler returns.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    trapped_display = nullptr;
    trap_mutex.unlock();
}

int XConnection::ErrorTrap::error() {
    if (!display_) {
        return 0;
    }
    XSync(display_, False);
    return trapped_error;
}

Result<void> XConnection::ErrorTrap::result(const char* function) {
    if (!display_) {
        return no_display(function);
    }
    return error_result(error(), function);
}

Result<void> XConnection::error_result(int code, const char* function) {
    if (code == 0) {
        return {};
    }
    if (code == BadWindow) {
        return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, function, "Invalid window handle."};
    }
    return OsError{ERROR_CODE_GEN_FAILURE, function, "X protocol error " + std::to_string(code)};
}

}  // namespace dorvella::platform
