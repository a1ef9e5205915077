// Start-up of the tray program beside the floor (floor.cpp: a bare Qt tray program with a
// frameless window), both on one Xvfb desktop with icewm that this benchmark starts itself:
//
//   BM_StartToTrayIcon   from the spawn of the program to a window of its process mapped inside
//                        icewm's system tray (the icon embedded and shown); goal for dorvella at
//                        most 1.15x the floor. Counters: peak_rss_mib, the peak resident memory
//                        (VmHWM) after 2 s idle (goal at most 1.15x the floor); cpu_ms, the
//                        processor time of all its threads until the icon showed.
//   BM_IdleWakeups       context switches of all the program's threads over 30 s of idling
//                        after start-up, per second (goal at most 1 per second for dorvella).
//
// dorvella runs from a private copy of the build's `dorvella` and `dorvella-app` with a
// settings.toml that holds a provider key (so no credentials dialog comes first) and a
// gateway address on a closed local port, and with HOME and the XDG folders in a temporary
// folder, so nothing of the user's own is read or changed. Run by hand; never asserted.

// First: GoogleTest (through the desktop session) does not survive Xlib's macros.
#include "desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path work_folder;

enum class Program { Floor, Dorvella };

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the programs ----

// The private installation of dorvella: the two executables, the icons and the settings.
fs::path dorvella_installation() {
    const fs::path folder = work_folder / "dorvella";
    if (fs::exists(folder / "settings.toml")) {
        return folder;
    }
    fs::create_directories(folder);
    for (const char* exe : {DORVELLA_EXE, DORVELLA_APP_EXE}) {
        fs::copy_file(exe, folder / fs::path(exe).filename(), fs::copy_options::overwrite_existing);
    }
    std::ofstream settings(folder / "settings.toml");
    settings << read_file(RESOURCES_DIR "/config/settings.example.toml");
    // Port 9 (discard) is closed here: a call to the gateway fails at once.
    settings << "\n[providers.deepseek]\napi_key = \"sk-bench-provider-key\"\n";
    settings.close();
    std::string text = read_file(folder / "settings.toml");
    const std::string gateway = "http://localhost:3000/v1";
    text.replace(text.find(gateway), gateway.size(), "http://127.0.0.1:9/v1");
    std::ofstream(folder / "settings.toml") << text;
    return folder;
}

struct Child {
    pid_t pid = -1;
    fs::path output;
};

// Starts the program with its output in a file of the work folder.
Child spawn(Program program) {
    std::vector<std::string> args;
    std::string name;
    if (program == Program::Floor) {
        args = {FLOOR_EXE, "3600000"};  // idles for an hour unless ended
        name = "floor";
    } else {
        args = {(dorvella_installation() / "dorvella").string()};
        name = "dorvella";
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    Child child;
    child.output = work_folder / (name + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, child.output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// SIGTERM, then SIGKILL when it has not ended within 10 s.
void stop(const Child& child) {
    if (child.pid <= 0) {
        return;
    }
    ::kill(child.pid, SIGTERM);
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
}

bool running(const Child& child) {
    return ::waitpid(child.pid, nullptr, WNOHANG) == 0;
}

// ---- the tray icon ----

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;  // a window may vanish while the tree is walked
}

std::optional<pid_t> window_pid(Display* display, Window window) {
    static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

bool has_property(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        type != None;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

// `window` is a tray icon of `pid` on show: an XEMBED client window of the process, embedded
// (no longer a child of the root window) and viewable.
bool shown_icon_of(Display* display, Window window, pid_t pid) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return false;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return false;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent != root && window_pid(display, window) == pid &&
           has_property(display, window, "_XEMBED_INFO");
}

// The system tray of screen 0 (its selection owner); None while there is none.
Window tray_window(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
}

// Watches every window created on the root: a tray icon is created there before the tray
// embeds it. Each new window is followed (reparenting, mapping) until one of them is a shown
// icon of the program.
class TrayWatch {
public:
    explicit TrayWatch(Display* display) : display_(display) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }

    // Forgets the events of earlier programs.
    void reset() {
        XSync(display_, False);
        XEvent event;
        while (XPending(display_) > 0) {
            XNextEvent(display_, &event);
        }
    }

    // Waits until the tray shows an icon of `child`; false when the program ended first or
    // 20 s passed.
    bool wait_for_icon(const Child& child) {
        const auto end = Clock::now() + 20s;
        std::vector<Window> created;
        while (Clock::now() < end) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Window window = None;
                if (event.type == CreateNotify) {
                    window = event.xcreatewindow.window;
                    // Followed from now on; it may have been embedded and mapped already.
                    XSelectInput(display_, window, StructureNotifyMask);
                    created.push_back(window);
                } else if (event.type == MapNotify) {
                    window = event.xmap.window;
                } else if (event.type == ReparentNotify) {
                    window = event.xreparent.window;
                }
                if (window != None && shown_icon_of(display_, window, child.pid)) {
                    return true;
                }
            }
            if (!running(child)) {
                return false;
            }
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            if (::poll(&connection, 1, 5) == 0) {
                // An icon becomes viewable only when the tray maps the frame it was embedded in,
                // which sends this watcher no event of its own: look at each new window again
                // whenever the connection is quiet.
                if (std::any_of(created.begin(), created.end(),
                                [&](Window w) { return shown_icon_of(display_, w, child.pid); })) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    Display* display_;
};

TrayWatch* tray = nullptr;

// ---- what /proc tells ----

std::vector<std::string> threads_of(pid_t pid) {
    std::vector<std::string> ids;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ids.push_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return ids;
}

// A number field ("VmHWM:", "voluntary_ctxt_switches:") of a status file.
long status_field(const std::string& status, const std::string& name) {
    auto at = status.find("\n" + name);
    if (at == std::string::npos) {
        return 0;
    }
    return std::stol(status.substr(at + name.size() + 1));
}

// Processor time of all threads so far (schedstat: nanoseconds on the processor).
double cpu_ms(pid_t pid) {
    double total = 0;
    for (const auto& tid : threads_of(pid)) {
        std::istringstream in(
            read_file("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat"));
        double ns = 0;
        in >> ns;
        total += ns / 1e6;
    }
    return total;
}

// Context switches (voluntary and forced) of each thread so far, by "name[tid]".
std::map<std::string, long> switches(pid_t pid) {
    std::map<std::string, long> by_thread;
    for (const auto& tid : threads_of(pid)) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/task/" + tid;
        std::string name = read_file(folder + "/comm");
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        const std::string status = "\n" + read_file(folder + "/status");
        by_thread[name + "[" + tid + "]"] = status_field(status, "voluntary_ctxt_switches:") +
                                            status_field(status, "nonvoluntary_ctxt_switches:");
    }
    return by_thread;
}

const char* name_of(Program program) {
    return program == Program::Floor ? "floor" : "dorvella";
}

bool start_to_tray(benchmark::State& state, Program program, Child& child) {
    tray->reset();
    const auto start = Clock::now();
    child = spawn(program);
    if (child.pid <= 0 || !tray->wait_for_icon(child)) {
        std::string output = read_file(child.output);
        const std::string error = std::string(name_of(program)) +
                                  " showed no tray icon; its output: " +
                                  output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
        // Also on stderr: the benchmark library can fail while summarising a failed repetition.
        std::fprintf(stderr, "%s\n", error.c_str());
        state.SkipWithError(error.c_str());
        stop(child);
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    return true;
}

void BM_StartToTrayIcon(benchmark::State& state, Program program) {
    for (auto _ : state) {
        Child child;
        if (!start_to_tray(state, program, child)) {
            return;
        }
        state.counters["cpu_ms"] = cpu_ms(child.pid);
        std::this_thread::sleep_for(2s);
        const std::string status =
            "\n" + read_file("/proc/" + std::to_string(child.pid) + "/status");
        state.counters["peak_rss_mib"] = status_field(status, "VmHWM:") / 1024.0;
        stop(child);
    }
}
BENCHMARK_CAPTURE(BM_StartToTrayIcon, floor, Program::Floor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StartToTrayIcon, dorvella, Program::Dorvella)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// 3 s to settle after the icon showed, then 30 s measured. The threads that switched are
// listed on standard error, the busiest first.
void BM_IdleWakeups(benchmark::State& state, Program program) {
    constexpr auto IDLE = 30s;
    for (auto _ : state) {
        Child child;
        if (!start_to_tray(state, program, child)) {
            return;
        }
        std::this_thread::sleep_for(3s);
        const auto before = switches(child.pid);
        std::this_thread::sleep_for(IDLE);
        const auto after = switches(child.pid);
        stop(child);

        long total = 0;
        std::vector<std::pair<long, std::string>> busiest;
        for (const auto& [thread, count] : after) {
            auto was = before.find(thread);
            long delta = count - (was == before.end() ? 0 : was->second);
            total += delta;
            if (delta > 0) {
                busiest.emplace_back(delta, thread);
            }
        }
        std::sort(busiest.rbegin(), busiest.rend());
        std::fprintf(stderr, "%s: %ld context switches in %lld s:", name_of(program), total,
                     static_cast<long long>(IDLE.count()));
        for (const auto& [delta, thread] : busiest) {
            std::fprintf(stderr, " %s %ld", thread.c_str(), delta);
        }
        std::fprintf(stderr, "\n");
        state.counters["wakeups_per_s"] = static_cast<double>(total) / IDLE.count();
        state.counters["threads"] = static_cast<double>(after.size());
    }
}
BENCHMARK_CAPTURE(BM_IdleWakeups, floor, Program::Floor)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleWakeups, dorvella, Program::Dorvella)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/dorvella-startup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    work_folder = pattern;
    // Nothing of the user's own: every folder the programs write to is in the work folder.
    const fs::path home = work_folder / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    fs::create_directories(work_folder / "run");
    fs::permissions(work_folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (work_folder / "run").c_str(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    dorvella::testing::DesktopSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "no X desktop: %s\n", session.failure().c_str());
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    TrayWatch watch(session.display());
    tray = &watch;
    const auto end = Clock::now() + 10s;
    while (tray_window(session.display()) == None && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    if (tray_window(session.display()) == None) {
        std::fprintf(stderr, "icewm shows no system tray\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_folder, ec);
    return 0;
}
