#pragma once

// A headless Wayland session of the test's own: sway 1.7 with WLR_BACKENDS=headless and
// WLR_RENDERER=pixman on one virtual output, with XWayland. sway refuses to run as root
// ("Unable to drop root"), so a test that runs as root runs the session as the user `nobody`
// (through setpriv), with a runtime folder and a home of that user's under the session's
// temporary folder; the session's clients (foot, wtype, the program) run as that user too,
// because XWayland admits only the user who started it. sway's XWayland takes the lowest
// free X display number and has no setting for it: the session asks sway which it took.
//
// Headless sway has no keyboard device of its own; keys come from wtype (the virtual-keyboard
// protocol), which sway's bindings see like any keyboard.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

class WaylandSession {
public:
    // `config` is appended to the session's sway configuration (bindings, say).
    explicit WaylandSession(const std::string& config = "");
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // A folder the session's user owns, for the files of its clients.
    const std::filesystem::path& home() const { return home_; }
    // The environment of the session's clients: WAYLAND_DISPLAY, DISPLAY (sway's XWayland),
    // XDG_RUNTIME_DIR, SWAYSOCK, HOME.
    QProcessEnvironment environment() const;
    const std::string& x_display() const { return x_display_; }

    // Runs `program args` as the session's user in the session's environment (plus `extra`),
    // and waits for its end: its exit code, -1 when it did not end within `timeout`.
    int run(const QString& program, const QStringList& args,
            std::chrono::milliseconds timeout = std::chrono::seconds(20),
            const QProcessEnvironment& extra = {});
    // Starts `program args` the same way and leaves it running; stopped with the session.
    QProcess& start(const QString& program, const QStringList& args,
                    const QProcessEnvironment& extra = {}, const std::string& log_name = "");

    // swaymsg's answer (its standard output) to `args`.
    std::string swaymsg(const QStringList& args);
    // The focused window's name (swaymsg -t get_tree), empty when nothing has the focus.
    std::string focused_name();
    // Makes `path` (and everything under it) the session user's.
    void hand_over(const std::filesystem::path& path) const;

    std::string log_tail() const;
    // What a client started with `log_name` has written so far.
    std::string client_log(const std::string& log_name) const;

private:
    void prepare(QProcess& process, const QString& program, const QStringList& args,
                 const QProcessEnvironment& extra) const;

    TempDir temp_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::string failure_;
    std::string wayland_display_;
    std::string x_display_;
    std::string sway_socket_;
    bool as_other_user_ = false;
    std::unique_ptr<QProcess> sway_;
    std::vector<std::unique_ptr<QProcess>> clients_;
};

}  // namespace dorvella::testing
