/*
 * Runs a private X server, and a window manager if asked for, as child processes, and gives
 * desktop tests one Xlib connection to it. Construction goes in a fixed order: log file, server,
 * connection, DISPLAY, window manager. A failure on the way is kept as text rather than thrown.
 * Clients are started later through the same spawn step, and windows are found by walking the
 * window tree for a title. Teardown runs backwards: clients, connection, window manager, server,
 * then the former DISPLAY. Waiting is done by polling under a time limit.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

// Xlib's macros (None, Bool, Status) clash with GoogleTest: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Handed to each spawned program as its environment, which is how a child gets the DISPLAY set by
// this process.
extern char** environ;

namespace dorvella::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first item of a 32-bit property of `window` (XIDs and atoms come back as longs).
std::optional<unsigned long> property_item(Display* display, Window window, const char* name,
                                           Atom type) {
    // Stays empty when the property is absent, has another type or is not in 32-bit format. Xlib
    // hands such items over as longs, 8 bytes each on 64-bit Linux, so the data is read as
    // unsigned long and not as a 4-byte integer.
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                           &actual, &format, &count, &remaining, &data) == Success &&
        data && count == 1 && format == 32) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

// The UTF-8 _NET_WM_NAME is tried first, and the older WM_NAME through XFetchName only when that
// gives nothing. Empty when the window has neither.
std::optional<std::string> window_title(Display* display, Window window) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> title;
    // The length 4096 counts 32-bit units, so up to 16384 bytes of title are read.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                           False, XInternAtom(display, "UTF8_STRING", False), &actual, &format,
                           &count, &remaining, &data) == Success &&
        data && format == 8) {
        title = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    if (!title) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = std::string(name);
            XFree(name);
        }
    }
    return title;
}

// A window that disappears between listing and reading is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) {
    // Xlib's default handler ends the process on a protocol error such as BadWindow. With this
    // one, the failed call just reports failure to its caller.
    return 0;
}

// The notification area's icons are no windows of their own: an icon's window carries the
// application's name, which a window of the program may carry too, so the search skips them.
constexpr const char* NOTIFICATION_AREA = "SystemTray";

// Depth first, a window before its children, ending at the first exact match. A window without a
// title never matches, but its children are still searched.
std::optional<Window> find_titled(Display* display, Window window, const std::string& title) {
    const std::optional<std::string> name = window_title(display, window);
    // Compared before the notification area is skipped, so a search for that area's own title
    // still finds it.
    if (name == title) {
        return window;
    }
    if (name == NOTIFICATION_AREA) {
        return std::nullopt;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Fails when the window has vanished since its parent listed it; the search then goes on with
    // the next sibling.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = find_titled(display, children[i], title);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

}  // namespace

// Only the presence of CI counts, so even an empty value or "false" makes this true.
bool desktop_required() {
    return std::getenv("CI") != nullptr;
}

DesktopSession::DesktopSession(DesktopOptions options) : options_(std::move(options)) {
    char pattern[] = "/tmp/dorvella-desktop-XXXXXX.log";
    // The 4 is the length of ".log", which tells mkstemps that the X's to replace stand before
    // that suffix. Only the name is needed from here on: spawned programs open the file
    // themselves.
    int log = ::mkstemps(pattern, 4);
    if (log < 0) {
        failure_ = std::string("cannot create the session log: ") + std::strerror(errno);
        return;
    }
    ::close(log);
    log_path_ = pattern;
    if (const char* display = std::getenv("DISPLAY")) {
        previous_display_ = display;
    }
    // The window manager needs the connection made by start_server, so it is tried only after that
    // succeeded. Whichever step fails has set failure_, and the log's last lines are added to it.
    if (!start_server() || (options_.window_manager && !start_window_manager())) {
        if (!log_tail().empty()) {
            failure_ += "\n--- session log ---\n" + log_tail();
        }
    }
}

DesktopSession::~DesktopSession() {
    // Clients go first and in reverse order of their start, while the server they are connected to
    // is still running.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        stop(*it);
    }
    if (display_) {
        XCloseDisplay(display_);
    }
    stop(window_manager_);
    stop(server_);
    if (previous_display_) {
        ::setenv("DISPLAY", previous_display_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (!log_path_.empty()) {
        ::unlink(log_path_.c_str());
    }
}

bool DesktopSession::start_server() {
    // Xvfb chooses a free display number and writes it to the descriptor once it accepts
    // connections.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    std::string error;
    // The child inherits the pipe's write end under the same number, so the number given as
    // -displayfd is valid there too.
    auto pid = spawn({options_.server, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                      options_.screen, "-nolisten", "tcp"},
                     error, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        failure_ = "cannot start " + options_.server + ": " + error;
        return false;
    }
    server_ = *pid;

    std::string number;
    // One deadline for the whole loop: a number arriving in several reads does not extend the
    // wait.
    const auto end = Clock::now() + options_.start_timeout;
    while (number.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[16];
        // Can report end of file because this process has closed its own copy of the write end;
        // once the server exits, no writer is left.
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the server exited
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        failure_ = options_.server + " did not report a display number";
        return false;
    }
    // The text before the newline becomes the display name: "99\n" gives ":99".
    display_name_ = ":" + number.substr(0, number.find('\n'));
    eventually([&] { return (display_ = XOpenDisplay(display_name_.c_str())) != nullptr; },
               options_.start_timeout);
    // DISPLAY is changed only after the connection stands, so programs spawned from then on reach
    // this server.
    if (!display_) {
        failure_ = options_.server + " on " + display_name_ + " does not answer";
        return false;
    }
    ::setenv("DISPLAY", display_name_.c_str(), 1);
    return true;
}

bool DesktopSession::start_window_manager() {
    std::string error;
    auto pid = spawn({options_.window_manager_command}, error);
    if (!pid) {
        failure_ = "cannot start " + options_.window_manager_command + ": " + error;
        return false;
    }
    window_manager_ = *pid;
    // EWMH: the root names a check window whose own property names itself once the window
    // manager is running.
    Window root = DefaultRootWindow(display_);
    bool up = false;
    bool exited = false;
    eventually(
        [&] {
            auto check = property_item(display_, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
            // Both properties must name the same window. If the root names window 5, window 5 must
            // also name 5; a value left on the root alone is not enough.
            up = check &&
                 property_item(display_, *check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
            int status = 0;
            // Looks for an early exit so that a crashed window manager ends the wait at once and
            // not at the timeout.
            exited = !up && ::waitpid(window_manager_, &status, WNOHANG) == window_manager_;
            return up || exited;
        },
        options_.start_timeout);
    if (exited) {
        // waitpid has already reaped the process, so its pid may be reused; -1 makes the later
        // stop() do nothing.
        window_manager_ = -1;
        failure_ = options_.window_manager_command + " exited before managing " + display_name_;
    } else if (!up) {
        failure_ = options_.window_manager_command + " did not start managing " + display_name_;
    }
    return up;
}

std::optional<pid_t> DesktopSession::spawn(const std::vector<std::string>& argv, std::string& error,
                                           int keep_fd) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // posix_spawnp takes pointers to non-const char. They point into argv's strings, which
        // outlive the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Append mode lets the server, the window manager and the clients share one log without
    // overwriting each other's lines.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Its own process group, so that stopping it also stops what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why stop() can signal
    // -pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    // The descriptor the child keeps loses close-on-exec only for the moment of the spawn.
    if (keep_fd >= 0) {
        ::fcntl(keep_fd, F_SETFD, 0);
    }
    pid_t pid = -1;
    int code = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    if (keep_fd >= 0) {
        ::fcntl(keep_fd, F_SETFD, FD_CLOEXEC);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The error number is the return value here, not errno.
    if (code != 0) {
        error = std::strerror(code);
        return std::nullopt;
    }
    return pid;
}

void DesktopSession::stop(pid_t pid) {
    // Covers processes never started or already reaped. The check is needed because kill with 0
    // would signal the caller's own group, and waitpid with -1 would reap any child.
    if (pid <= 0) {
        return;
    }
    ::kill(-pid, SIGTERM);
    int status = 0;
    // Any result but 0 ends the wait: the pid when the child was reaped, or -1 when there is no
    // such child. After three seconds the group is killed outright.
    bool gone = eventually([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 3000ms);
    if (!gone) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

std::optional<pid_t> DesktopSession::start_client(const std::vector<std::string>& argv) {
    std::string error;
    auto pid = spawn(argv, error);
    if (!pid) {
        ADD_FAILURE() << "cannot start " << argv.at(0) << ": " << error;
        return std::nullopt;
    }
    // Remembered so that the destructor stops it.
    clients_.push_back(*pid);
    return pid;
}

std::optional<XWindow> DesktopSession::start_xterm(const std::string& title,
                                                   const std::vector<std::string>& extra_args) {
    std::vector<std::string> argv = {"xterm", "-T", title};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    if (!start_client(argv)) {
        return std::nullopt;
    }
    auto window = wait_for_window(title);
    if (!window) {
        ADD_FAILURE() << "no window titled '" << title << "' appeared\n" << log_tail();
    }
    return window;
}

std::optional<XWindow> DesktopSession::wait_for_window(const std::string& title,
                                                       std::chrono::milliseconds timeout) {
    std::optional<Window> found;
    eventually(
        [&] {
            // Only for this search: the tests' own X code keeps the error handling it has.
            XSync(display_, False);
            // The sync before this delivers errors of earlier requests to the handler that was in
            // place when they were made.
            auto previous = XSetErrorHandler(ignore_x_errors);
            found = find_titled(display_, DefaultRootWindow(display_), title);
            // Errors arrive asynchronously, so those of the search must be collected before the
            // former handler returns.
            XSync(display_, False);
            XSetErrorHandler(previous);
            return found.has_value();
        },
        timeout);
    return found;
}

XWindow DesktopSession::create_window(const std::string& title) {
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0,
                                        0, 0xffffff);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(display_, window);
    // Xlib buffers requests, and nothing here waits for a reply that would send them.
    XFlush(display_);
    return window;
}

// Gives 0, which is no valid window id, when the root carries no such property.
XWindow DesktopSession::active_window() {
    return property_item(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW)
        .value_or(0);
}

std::string DesktopSession::log_tail() const {
    std::ifstream in(log_path_);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        // Keeps a sliding window of the last 20 lines.
        if (lines.size() > 20) {
            lines.pop_front();
        }
    }
    std::string tail;
    for (const std::string& line : lines) {
        tail += line + "\n";
    }
    return tail;
}

// The session is built from options_ here, so changes to them must come before SetUp runs.
void DesktopTest::SetUp() {
    session_ = std::make_unique<DesktopSession>(options_);
    DORVELLA_REQUIRE_DESKTOP(*session_);
}

// Searches from the highest keycode down for one with no symbol in any column. The result 0 means
// none was found, which is unambiguous since X keycodes start at 8.
int spare_keycode(Display* display) {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (map == nullptr) {
        return 0;
    }
    int spare = 0;
    for (int code = max_code; code >= min_code && spare == 0; --code) {
        bool empty = true;
        for (int i = 0; i < per_code; ++i) {
            // The map is a flat table with per_code entries for each keycode. With min_code 8 and
            // per_code 7, keycode 10 occupies entries 14 to 20.
            empty = empty && map[(code - min_code) * per_code + i] == NoSymbol;
        }
        spare = empty ? code : 0;
    }
    XFree(map);
    return spare;
}

}  // namespace dorvella::testing
