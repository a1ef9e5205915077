#pragma once

// A private X desktop for tests: an Xvfb server on a display number the server picks itself
// (-displayfd, so parallel tests never race for one), optionally the icewm window manager on
// it, and helper X clients (an xterm, say) whose windows are found by title. While the session
// lives, $DISPLAY of the test process names its display; the previous value comes back at the
// end, when the clients, the window manager and the server are stopped (in that order).
//
// DesktopTest is the fixture base for tests that need the session: its SetUp starts one per
// test. When the session cannot be started the test fails if the environment variable CI is
// set (a missing Xvfb or icewm there is a missing install step), and is skipped with the reason
// otherwise.
//
// Xlib is not included here (its macros clash with Qt and GoogleTest); windows are plain X ids
// and the connection is an opaque Display pointer.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Display = struct _XDisplay;

namespace dorvella::testing {

using XWindow = unsigned long;

// Polls `predicate` every 20 ms until it holds or `timeout` has passed; its last answer.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

struct DesktopOptions {
    bool window_manager = true;
    std::string screen = "1024x768x24";  // Xvfb's -screen 0 argument
    std::string server = "Xvfb";         // looked up in PATH like the window manager
    std::string window_manager_command = "icewm";
    std::chrono::milliseconds start_timeout{15000};
};

class DesktopSession {
public:
    // Starts everything; ready() tells whether it worked and failure() why not.
    explicit DesktopSession(DesktopOptions options = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool ready() const { return display_ != nullptr && failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // ":<n>", as put into $DISPLAY.
    const std::string& display_name() const { return display_name_; }
    // The session's own connection, for tests that create or inspect windows themselves.
    Display* display() const { return display_; }

    // Starts an X client on the session's display (argv[0] looked up in PATH, its output in
    // the session's log). The process is stopped with the session. Nothing when it cannot be
    // started; the current test fails with the reason.
    std::optional<pid_t> start_client(const std::vector<std::string>& argv);
    // Starts an xterm titled `title` and waits for its window.
    std::optional<XWindow> start_xterm(const std::string& title,
                                       const std::vector<std::string>& extra_args = {});
    // The first window, top-level or not, whose _NET_WM_NAME or WM_NAME is `title`, waiting up
    // to `timeout` for it to appear. With a window manager this is the client window, not its
    // frame.
    std::optional<XWindow> wait_for_window(
        const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // A mapped 200x100 top-level window with `title` as its _NET_WM_NAME.
    XWindow create_window(const std::string& title);
    // _NET_ACTIVE_WINDOW of the root window; 0 when none.
    XWindow active_window();

    // The last lines the server, the window manager and the clients wrote.
    std::string log_tail() const;

private:
    bool start_server();
    bool start_window_manager();
    std::optional<pid_t> spawn(const std::vector<std::string>& argv, std::string& error,
                               int keep_fd = -1);
    void stop(pid_t pid);

    DesktopOptions options_;
    std::string failure_;
    std::string log_path_;
    std::string display_name_;
    std::optional<std::string> previous_display_;
    Display* display_ = nullptr;
    pid_t server_ = -1;
    pid_t window_manager_ = -1;
    std::vector<pid_t> clients_;
};

// True when the environment variable CI is set: then a desktop that cannot be started fails.
bool desktop_required();

// The highest keycode of `display` that carries no symbol at all (for a test that binds a key
// of its own), or 0 when there is none.
int spare_keycode(Display* display);

// For a session made by hand in a test body: when it is not ready, fails the test under CI and
// skips it elsewhere, with the reason (returns from the calling function either way).
#define DORVELLA_REQUIRE_DESKTOP(session)                                                    \
    do {                                                                                     \
        if (!(session).ready()) {                                                            \
            if (::dorvella::testing::desktop_required()) {                                   \
                FAIL() << "The X desktop for this test could not be started (CI is set, so " \
                          "this fails instead of skipping): "                                \
                       << (session).failure();                                               \
            }                                                                                \
            GTEST_SKIP() << "The X desktop for this test could not be started: "             \
                         << (session).failure();                                             \
        }                                                                                    \
    } while (false)

// Fixture base: one session per test. Pass options to the constructor, e.g.
// `class BareServer : public DesktopTest { public: BareServer() : DesktopTest({.window_manager
// = false}) {} };`.
class DesktopTest : public ::testing::Test {
protected:
    explicit DesktopTest(DesktopOptions options = {}) : options_(std::move(options)) {}
    void SetUp() override;
    void TearDown() override { session_.reset(); }

    DesktopSession& desktop() { return *session_; }

private:
    DesktopOptions options_;
    std::unique_ptr<DesktopSession> session_;
};

}  // namespace dorvella::testing
