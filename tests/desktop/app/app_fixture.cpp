/*
 * Builds a private installation inside a temporary folder, runs the program there as child
 * processes, and drives it through synthetic keys and clicks. A test first writes its settings
 * file, then starts the program with an environment computed at that moment, so members that shape
 * the environment must be set before the start. Results are read back from log files, window state
 * and screenshots. Nearly every wait is a poll with a timeout, because the program, window manager
 * and tray act asynchronously. Child processes belong to the fixture and end before the desktop is
 * torn down.
 */
#include "app_fixture.h"

#include <sys/stat.h>

#include <thread>

namespace dorvella::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path ARTIFACTS = DORVELLA_ARTIFACT_DIR;

int xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    // Also false when xdotool could not be started, so -1 covers a missing tool as well as a hang
    // of 10 seconds.
    if (!process.waitForFinished(10000)) {
        return -1;
    }
    return process.exitCode();
}

int count(const std::string& text, const std::string& needle) {
    int found = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

void AppDesktop::SetUp() {
    DesktopTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's own function, so it has to
    // be checked here before a desktop is relied on.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    for (const char* dir : {"home", "install/bin", "fakebin"}) {
        fs::create_directories(root() / dir);
    }
    // The XDG rules want the runtime folder accessible to its owner alone; the explicit chmod
    // gives that mode whatever the umask.
    fs::create_directory(runtime_dir());
    ::chmod(runtime_dir().c_str(), 0700);

    // The program in a folder of its own, so that its configuration directory and log
    // folder are the test's. A hard link where the file system allows it, else a copy.
    // The launcher and the application it runs in its place, side by side.
    for (const fs::path& program : {fs::path(DORVELLA_EXE), fs::path(DORVELLA_APP_EXE)}) {
        std::error_code ec;
        // The error code keeps a refused link, for instance across file systems, from throwing; a
        // failing copy below does throw and fails the test.
        fs::create_hard_link(program, bin() / program.filename(), ec);
        if (ec) {
            fs::copy_file(program, bin() / program.filename());
        }
    }

    // The address is recorded before anything else, so the log is written even without a callback.
    // The callback is retried until the program accepts it with exit code 0, up to 50 times with
    // 0.2 s pauses, about 10 s plus the run time of the attempts.
    write_file(root() / "fakebin" / "xdg-open",
               "#!/bin/sh\n"
               "echo \"$1\" >> \"$FAKE_BROWSER_LOG\"\n"
               "[ -n \"$FAKE_BROWSER_CALLBACK\" ] || exit 0\n"
               "i=0\n"
               "while [ $i -lt 50 ]; do\n"
               "  \"$DORVELLA_EXE\" --url-callback \"$FAKE_BROWSER_CALLBACK\" && exit 0\n"
               "  i=$((i+1)); sleep 0.2\n"
               "done\n"
               "exit 1\n");
    ::chmod((root() / "fakebin" / "xdg-open").c_str(), 0755);
}

void AppDesktop::TearDown() {
    for (auto& process : processes_) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    processes_.clear();
    DesktopTest::TearDown();
}

// The text ends inside the [hotkeys] table, so bare keys in the extra part land there unless it
// opens a table of its own.
std::string AppDesktop::settings(bool with_key, const std::string& extra) const {
    return "[ai_services]\nai_gateway_url = \"" + chat_.base_url() + "/v1\"\n" +
           (with_key ? "ai_gateway_api_key = \"" + CONFIG_KEY + "\"\n" : "") +
           "[auth]\nfrontend_url = \"" + chat_.base_url() + "\"\n" +
           "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n" + extra;
}

QProcessEnvironment AppDesktop::environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto set = [&env](const char* name, const fs::path& value) {
        env.insert(name, QString::fromStdString(value.string()));
    };
    set("HOME", home());
    set("XDG_DATA_HOME", data_home());
    set("XDG_CONFIG_HOME", config_home());
    set("XDG_CACHE_HOME", home() / ".cache");
    set("XDG_STATE_HOME", home() / ".local" / "state");
    set("XDG_RUNTIME_DIR", runtime_dir());
    set("FAKE_BROWSER_LOG", browser_log());
    set("BROWSER", root() / "fakebin" / "xdg-open");
    set("DORVELLA_EXE", exe());
    env.insert("PATH",
               QString::fromStdString((root() / "fakebin").string()) + ":" + env.value("PATH"));
    env.insert("DISPLAY", QString::fromStdString(desktop().display_name()));
    // Points at a socket path inside the temporary folder when no address is given. A later insert
    // replaces this value, so the optional session bus wins over both.
    env.insert(
        "DBUS_SESSION_BUS_ADDRESS",
        QString::fromStdString(bus_address_.empty() ? "unix:path=" + (root() / "no-bus").string()
                                                    : bus_address_));
    env.insert("FAKE_BROWSER_CALLBACK",
               QString::fromStdString("zondrel://auth/callback?api_key=" + LOGIN_KEY +
                                      "&username=alice&email=alice%40example.com"));
    if (session_bus_) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(*session_bus_));
    }
    // Values inherited from the developer's shell would otherwise leak into the program.
    // WAYLAND_DISPLAY is removed here first and put back below only when a test sets it.
    for (const char* name : {"APPDATA", "AI_GATEWAY_URL", "OPENAI_API_KEY", "OPENAI_MODEL",
                             "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
        env.remove(name);
    }
    if (wayland_display_) {
        env.insert("WAYLAND_DISPLAY", QString::fromStdString(*wayland_display_));
    }
    return env;
}

QProcess& AppDesktop::start(const std::string& log_name, const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The file is truncated at each start, so a second start under the same name loses the first
    // one's output.
    process->setStandardOutputFile(QString::fromStdString((root() / log_name).string()));
    process->start(QString::fromStdString(exe().string()), args);
    EXPECT_TRUE(process->waitForStarted(10000));
    // The vector holds pointers, so the returned reference stays valid when later starts make it
    // grow, until TearDown clears it.
    processes_.push_back(std::move(process));
    return *processes_.back();
}

std::string AppDesktop::output(const std::string& log_name) const {
    return read_file(root() / log_name);
}

bool AppDesktop::logged(const std::string& log_name, const std::string& text,
                        std::chrono::milliseconds timeout) const {
    return eventually([&] { return output(log_name).find(text) != std::string::npos; }, timeout);
}

std::string AppDesktop::all_logs() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root(), ec)) {
        const std::string name = entry.path().filename().string();
        // Takes .log files at any depth, the fake browser's included, plus whatever lies directly
        // in a folder named "log".
        if (entry.is_regular_file() &&
            (name.ends_with(".log") || entry.path().parent_path().filename() == "log")) {
            text += read_file(entry.path());
        }
    }
    return text;
}

void AppDesktop::show_window_and_type(const QString& text) {
    // A failed assertion leaves only this helper, so callers check HasFatalFailure afterwards.
    ASSERT_EQ(xdotool({"key", "--delay", CHORD_DELAY_MS, "ctrl+alt+o"}), 0);
    ASSERT_TRUE(eventually([&] { return window_viewable(desktop().display(), WINDOW_TITLE); }));
    const auto window = desktop().wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    // Typed keys go to whichever window has the focus; typing earlier would send them to the
    // application in front before.
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *window; }))
        << "the floating window did not get the focus";
    ASSERT_EQ(xdotool({"type", "--delay", "40", text}), 0);
}

std::optional<ScreenRect> AppDesktop::open_tray_menu(std::chrono::milliseconds timeout) {
    std::optional<ScreenRect> menu;
    const auto open = [&] {
        // Looked up anew on each attempt, since the icon may have moved since the last click.
        const auto icon = tray_icon_center(desktop().display(), TRAY_ICON);
        if (!icon) {
            return false;
        }
        xdotool({"mousemove", QString::number(icon->x), QString::number(icon->y), "click", "3"});
        if (!eventually([&] { return popup_rect(desktop().display(), TRAY_ICON).has_value(); },
                        1000ms)) {
            return false;
        }
        // Still open a moment later: not closed again by a click that landed elsewhere.
        std::this_thread::sleep_for(300ms);
        menu = popup_rect(desktop().display(), TRAY_ICON);
        return menu.has_value();
    };
    return eventually(open, timeout) ? menu : std::nullopt;
}

void AppDesktop::screenshot(const std::string& name, std::optional<ScreenRect> crop) {
    QImage previous = grab_screen(desktop().display(), crop);
    QImage current;
    eventually(
        [&] {
            std::this_thread::sleep_for(100ms);
            current = grab_screen(desktop().display(), crop);
            // A failed grab is null and never counts as settled, even when two in a row are equal.
            const bool settled = !current.isNull() && current == previous;
            previous = current;
            return settled;
        },
        5s);
    // Reached after a timeout too: a picture that never settles is still saved as last grabbed,
    // and only a null image or failed save is reported.
    const fs::path file = ARTIFACTS / (name + ".png");
    fs::create_directories(ARTIFACTS);
    EXPECT_TRUE(!current.isNull() && current.save(QString::fromStdString(file.string()), "PNG"))
        << name;
}

}  // namespace dorvella::testing
