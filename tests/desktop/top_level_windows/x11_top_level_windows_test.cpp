#include <gtest/gtest.h>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop_session.h"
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

using testing::DesktopOptions;
using testing::DesktopTest;
using testing::eventually;

// Xvfb with icewm.
class X11TopLevelWindowsManaged : public DesktopTest {};

// Xvfb alone: no window manager lists, frames or activates the windows.
class X11TopLevelWindowsUnmanaged : public DesktopTest {
protected:
    X11TopLevelWindowsUnmanaged() : DesktopTest(DesktopOptions{.window_manager = false}) {}
};

class X11InstanceActivation : public DesktopTest {};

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

TEST_F(X11TopLevelWindowsManaged, ListsTitlesStackingVisibilityAndActivation) {
    auto& x = desktop();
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

TEST_F(X11TopLevelWindowsUnmanaged, TheRootsChildrenAreListed) {
    auto& x = desktop();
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
TEST_F(X11InstanceActivation, BringsTheMatchingWindowForward) {
    auto& x = desktop();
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
TEST_F(X11InstanceActivation, SecondLaunchOfTheProgramBringsTheWindowForward) {
    auto& x = desktop();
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
