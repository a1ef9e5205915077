#include <gtest/gtest.h>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "log_capture.h"
#include "platform/os.h"
#include "platform_integration/single_instance_manager.h"

// Xlib's macros (None, Bool, Status) clash with Qt and GoogleTest: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorvella::platform {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// An Xvfb display of its own, optionally with icewm managing it. $DISPLAY points at it while
// the object lives.
class XServer {
public:
    explicit XServer(bool window_manager) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20 && !display_; ++attempt) {
            int number = 200 + static_cast<int>(random() % 700);
            std::string name = ":" + std::to_string(number);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
                continue;
            }
            xvfb_.start("Xvfb", {QString::fromStdString(name), "-screen", "0", "800x600x24",
                                 "-nolisten", "tcp"});
            if (!xvfb_.waitForStarted(5000)) {
                continue;
            }
            if (eventually([&] {
                    display_ = XOpenDisplay(name.c_str());
                    return display_ != nullptr || xvfb_.state() == QProcess::NotRunning;
                }) &&
                display_) {
                name_ = name;
            } else {
                xvfb_.kill();
                xvfb_.waitForFinished();
            }
        }
        if (!display_) {
            return;
        }
        ::setenv("DISPLAY", name_.c_str(), 1);
        if (window_manager) {
            wm_.start("icewm", {});
            Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
            managed_ = eventually([&] {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, DefaultRootWindow(display_), supported, 0, 1, False,
                                   XA_ATOM, &type, &format, &count, &remaining, &data);
                if (data) {
                    XFree(data);
                }
                return count > 0;
            });
        }
    }

    ~XServer() {
        if (display_) {
            XCloseDisplay(display_);
        }
        for (QProcess* process : {&wm_, &xvfb_}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
        ::unsetenv("DISPLAY");
    }

    bool ready() const { return display_ != nullptr; }
    bool managed() const { return managed_; }
    Display* display() const { return display_; }

    Window create_window(const std::string& title) {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100,
                                            0, 0, 0xffffff);
        Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XMapWindow(display_, window);
        XFlush(display_);
        return window;
    }

    Window active_window() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        Window active = 0;
        XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &remaining, &data);
        if (data && count == 1) {
            active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) {
            XFree(data);
        }
        return active;
    }

private:
    QProcess xvfb_;
    QProcess wm_;
    Display* display_ = nullptr;
    std::string name_;
    bool managed_ = false;
};

bool listed(TopLevelWindows& windows, Window window) {
    for (WindowId id : windows.enumerate()) {
        if (id == window) {
            return true;
        }
    }
    return false;
}

TEST(X11TopLevelWindows, WithoutADisplayThereAreNoWindows) {
    ::unsetenv("DISPLAY");
    auto windows = system_os().top_level_windows;
    EXPECT_TRUE(windows->enumerate().empty());
    EXPECT_FALSE(windows->bring_to_front(1).ok());
}

TEST(X11TopLevelWindows, ManagedDesktop) {
    XServer x(true);
    if (!x.ready() || !x.managed()) {
        GTEST_SKIP() << "Xvfb with icewm could not be started";
    }
    Window first = x.create_window("Dorvella Tool");
    Window second = x.create_window("Zoë – Zondrel notes");
    auto windows = system_os().top_level_windows;
    // Managed once listed and in the normal state (the window manager sets both, in turn).
    ASSERT_TRUE(eventually([&] {
        return listed(*windows, first) && listed(*windows, second) && windows->is_visible(first) &&
               windows->is_visible(second);
    }));
    EXPECT_EQ(windows->title(second), "Zoë – Zondrel notes");

    // Top of the stacking order first: the window mapped last is above the other.
    auto order = windows->enumerate();
    auto position = [&](Window w) { return std::find(order.begin(), order.end(), w); };
    EXPECT_LT(position(second), position(first));

    // A minimised window still counts as visible, and restore shows it again.
    XIconifyWindow(x.display(), first, DefaultScreen(x.display()));
    XFlush(x.display());
    XWindowAttributes attributes{};
    ASSERT_TRUE(eventually([&] {
        XGetWindowAttributes(x.display(), first, &attributes);
        return attributes.map_state != IsViewable;
    }));
    // The window manager records the iconic state right after unmapping the window.
    EXPECT_TRUE(eventually([&] { return windows->is_visible(first); }));
    EXPECT_TRUE(windows->restore(first).ok());
    EXPECT_TRUE(eventually([&] {
        XGetWindowAttributes(x.display(), first, &attributes);
        return attributes.map_state == IsViewable;
    }));

    EXPECT_TRUE(windows->bring_to_front(first).ok());
    EXPECT_TRUE(eventually([&] { return x.active_window() == first; }));

    // A withdrawn window is not visible; a window that is gone is an error, not a crash.
    XWithdrawWindow(x.display(), second, DefaultScreen(x.display()));
    XFlush(x.display());
    EXPECT_TRUE(eventually([&] { return !windows->is_visible(second); }));
    XDestroyWindow(x.display(), second);
    XSync(x.display(), False);
    EXPECT_FALSE(windows->is_visible(second));
    EXPECT_EQ(windows->title(second), "");
}

TEST(X11TopLevelWindows, WithoutWindowManagerTheRootsChildrenAreListed) {
    XServer x(false);
    if (!x.ready()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    Window window = x.create_window("Dorvella - Settings");
    auto windows = system_os().top_level_windows;
    ASSERT_TRUE(eventually([&] { return listed(*windows, window); }));
    EXPECT_TRUE(windows->is_visible(window));
    EXPECT_EQ(windows->title(window), "Dorvella - Settings");
    EXPECT_TRUE(windows->bring_to_front(window).ok());
    Window focus = 0;
    int revert = 0;
    EXPECT_TRUE(eventually([&] {
        XGetInputFocus(x.display(), &focus, &revert);
        return focus == window;
    }));
}

// A second launch brings forward another program's visible window whose title names the
// product, and skips hidden ones.
TEST(X11InstanceActivation, BringsTheMatchingWindowForward) {
    XServer x(true);
    if (!x.ready() || !x.managed()) {
        GTEST_SKIP() << "Xvfb with icewm could not be started";
    }
    Window target = x.create_window("Notes about Zondrel");
    Window other = x.create_window("Editor");
    auto windows = system_os().top_level_windows;
    ASSERT_TRUE(eventually([&] { return listed(*windows, target) && listed(*windows, other); }));
    ASSERT_TRUE(eventually([&] { return x.active_window() == other; }));

    testing::LogCapture log;
    SingleInstanceManager manager("Dorvella", InstanceBackends::of(system_os()));
    EXPECT_TRUE(manager.activate_existing_instance());
    EXPECT_TRUE(eventually([&] { return x.active_window() == target; }));
    EXPECT_TRUE(log.has("SYSTEM", "single_instance", "INFO", "Activated existing instance window"));
}

// The same through the real executable: a second plain launch while this process holds the
// instance lock brings the window forward and exits with 0.
TEST(X11InstanceActivation, SecondLaunchOfTheProgramBringsTheWindowForward) {
    XServer x(true);
    if (!x.ready() || !x.managed()) {
        GTEST_SKIP() << "Xvfb with icewm could not be started";
    }
    char pattern[] = "/tmp/dvd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::filesystem::path runtime = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SingleInstanceManager running("Dorvella", InstanceBackends::of(system_os()));
    ASSERT_FALSE(running.is_already_running());

    Window target = x.create_window("Dorvella - Settings");
    Window other = x.create_window("Editor");
    auto windows = system_os().top_level_windows;
    ASSERT_TRUE(eventually([&] { return x.active_window() == other; }));
    ASSERT_TRUE(listed(*windows, target));

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(DORVELLA_EXE, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    std::string output = second.readAll().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << output;
    EXPECT_NE(output.find("INFO - Activated existing instance window"), std::string::npos)
        << output;
    EXPECT_TRUE(eventually([&] { return x.active_window() == target; }));

    running.cleanup();
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}

}  // namespace
}  // namespace dorvella::platform
