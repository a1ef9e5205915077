#pragma once

// The one connection to the X server that the X11 backends share: the display, the atoms
// asked for once and then cached, and an error trap that turns X errors into results instead of
// Xlib's default of ending the process.
//
// The display is opened on first use (from $DISPLAY); without one, display() is null and every
// backend answers "no display". All use of the connection happens under its lock, so the
// backends may be called from several threads; the lock is recursive, so a backend may call
// another helper that takes it again.
//
// descriptor() is the connection's socket, for an event loop that wants to be woken when the X
// server sends something (the keyboard grabs deliver their key presses this way).

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

class XConnection {
public:
    XConnection() = default;
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Guards the display, the atom cache and the error trap.
    std::recursive_mutex& mutex() { return mutex_; }

    // The display, opened on the first call; null when there is none. Call under mutex().
    Display* display();

    // The atom of `name`, asked of the server once. Call under mutex() with a display.
    Atom atom(const char* name);

    // The connection's file descriptor, or -1 without a display.
    int descriptor();

    // Collects the X errors of the requests made while it lives, for this connection only
    // (errors of other connections in the process go to the handler that was there before).
    // Holds the connection's lock for its whole life.
    class ErrorTrap {
    public:
        explicit ErrorTrap(XConnection& connection);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;

        // The first X error code since the trap was set (0 for none), after the server has
        // processed every request sent so far.
        int error();

        // Success, or the first error as an OsError of `function`: BadWindow gives 1400
        // (ERROR_INVALID_WINDOW_HANDLE), any other X error 31 with the X error's number in
        // the message.
        Result<void> result(const char* function);

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        Display* display_;
        int (*previous_)(Display*, XErrorEvent*) = nullptr;
    };

    // The OsError every backend reports without a display.
    static OsError no_display(const char* function);

    // Success for 0, else the X error `code` as ErrorTrap::result reports it.
    static Result<void> error_result(int code, const char* function);

private:
    std::recursive_mutex mutex_;
    Display* display_ = nullptr;
    bool tried_ = false;
    std::map<std::string, Atom, std::less<>> atoms_;
};

}  // namespace dorvella::platform
