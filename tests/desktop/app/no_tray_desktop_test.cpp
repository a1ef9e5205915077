// The program on a desktop without a tray (GNOME without an extension): Xvfb with no window
// manager and no StatusNotifierItem host on a private session bus. The program starts all the
// same, says once in a desktop notification how to reach it (a notification server of the
// test's own records it), and the command line opens its window and settings and ends it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "session_bus.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::write_file;

class NoTrayDesktop : public testing::AppDesktop {
protected:
    NoTrayDesktop() : AppDesktop(testing::DesktopOptions{.window_manager = false}) {}

    void SetUp() override {
        AppDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
        session_bus_ = bus_.address();
        notifications_.setProcessEnvironment(environment());
        notifications_.start(NOTIFICATION_SERVER_EXE, {QString::fromStdString(record().string())});
        ASSERT_TRUE(notifications_.waitForReadyRead(10000))
            << notifications_.readAllStandardError().toStdString();
        ASSERT_EQ(notifications_.readLine().trimmed(), "READY");
    }

    void TearDown() override {
        notifications_.kill();
        notifications_.waitForFinished(5000);
        AppDesktop::TearDown();
    }

    fs::path record() const { return root() / "notifications.txt"; }

    // Runs `dorvella <args>` to its end; its exit code.
    int command(const std::string& log_name, const QStringList& args) {
        QProcess& process = start(log_name, args);
        if (!process.waitForFinished(30000)) {
            return -1;
        }
        return process.exitCode();
    }

    testing::SessionBus bus_;
    QProcess notifications_;
};

TEST_F(NoTrayDesktop, StartsSaysHowToReachItAndObeysTheCommandLine) {
    write_file(bin() / "settings.toml", settings(true));
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    EXPECT_NE(output("out.log").find("System tray is not available on this system; running "
                                     "without a tray icon"),
              std::string::npos)
        << output("out.log");

    // Once, naming the hotkey and the command.
    ASSERT_TRUE(eventually([&] { return !read_file(record()).empty(); }, 20s)) << output("out.log");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(record()),
              "Dorvella\tDorvella is running\tThis desktop shows no tray icon. Press ctrl+alt+o "
              "(or run \"dorvella --show\") to open the window, and run \"dorvella --settings\" "
              "for the settings.\t-1\n");

    ASSERT_EQ(command("settings.log", {"--settings"}), 0) << output("settings.log");
    const auto dialog = desktop().wait_for_window(testing::SETTINGS_TITLE);
    ASSERT_TRUE(dialog) << output("out.log");
    screenshot("settings_without_tray");

    ASSERT_EQ(command("show.log", {"--show"}), 0) << output("show.log");
    EXPECT_TRUE(desktop().wait_for_window(testing::WINDOW_TITLE)) << output("out.log");

    ASSERT_EQ(command("quit.log", {"--quit"}), 0) << output("quit.log");
    ASSERT_TRUE(app.waitForFinished(30000)) << output("out.log");
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output("out.log");
    EXPECT_NE(output("out.log").find("Application shutdown complete"), std::string::npos);
    // Said once only.
    EXPECT_EQ(testing::count(read_file(record()), "Dorvella is running"), 1);
}

// With nothing running, a command that does not start the program says so and ends with 1.
TEST_F(NoTrayDesktop, CommandsWithoutARunningInstanceSaySo) {
    write_file(bin() / "settings.toml", settings(true));
    for (const char* flag : {"--settings", "--dictate", "--quit"}) {
        EXPECT_EQ(command(std::string("alone") + flag + ".log", {flag}), 1) << flag;
        EXPECT_NE(output(std::string("alone") + flag + ".log").find("Dorvella is not running"),
                  std::string::npos)
            << flag;
    }
    // --show starts the program, which then shows its window.
    QProcess& app = start("show_starts.log", {"--show"});
    EXPECT_TRUE(desktop().wait_for_window(testing::WINDOW_TITLE, 30s)) << output("show_starts.log");
    ASSERT_EQ(command("quit.log", {"--quit"}), 0) << output("quit.log");
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

// A desktop whose tray is a StatusNotifierItem host on the session bus (KDE Plasma's panel,
// GNOME with the AppIndicator extension), played by a watcher of the test's own: the program's
// tray icon registers there, and the start says nothing about a missing tray.
TEST_F(NoTrayDesktop, AStatusNotifierHostOnTheBusShowsTheTrayIcon) {
    write_file(bin() / "settings.toml", settings(true));
    QProcess watcher;
    watcher.setProcessEnvironment(environment());
    const fs::path items = root() / "items.txt";
    watcher.start(SNI_WATCHER_EXE, {QString::fromStdString(items.string())});
    ASSERT_TRUE(watcher.waitForReadyRead(10000)) << watcher.readAllStandardError().toStdString();
    ASSERT_EQ(watcher.readLine().trimmed(), "READY");

    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    EXPECT_TRUE(eventually([&] { return !read_file(items).empty(); }, 20s)) << output("out.log");
    EXPECT_EQ(output("out.log").find("System tray is not available"), std::string::npos)
        << output("out.log");
    // No notification of a missing tray.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(record()).find("no tray icon"), std::string::npos) << read_file(record());

    ASSERT_EQ(command("quit.log", {"--quit"}), 0) << output("quit.log");
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
    watcher.kill();
    watcher.waitForFinished(5000);
}

// A Wayland desktop whose portal offers global shortcuts (KDE Plasma 5.27+, GNOME 48+), played
// by a portal of the test's own on the private bus: the program binds its hotkeys there, a
// press the portal reports shows the window, and the Hotkeys page shows what the desktop bound.
// (The session's WAYLAND_DISPLAY names no compositor here: the window runs through X11 as it
// does through XWayland.)
TEST_F(NoTrayDesktop, ThePortalsShortcutShowsTheWindow) {
    write_file(bin() / "settings.toml", settings(true));
    QProcess portal;
    portal.setProcessEnvironment(environment());
    portal.start(PORTAL_PEER_EXE,
                 {"grant", QString::fromStdString((root() / "binds.txt").string())});
    ASSERT_TRUE(portal.waitForReadyRead(10000)) << portal.readAllStandardError().toStdString();
    ASSERT_EQ(portal.readLine().trimmed(), "READY");
    wayland_display_ = "wayland-none";

    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Global shortcuts bound through the portal: 2"))
        << output("out.log");
    EXPECT_EQ(read_file(root() / "binds.txt"),
              "show_floating_window\tShow the Dorvella window\tCTRL+ALT+o\n"
              "dictate\tStart or stop dictation in Dorvella\tLOGO+ALT+v\n");

    portal.write("activate show_floating_window\n");
    ASSERT_TRUE(portal.waitForBytesWritten(5000));
    EXPECT_TRUE(desktop().wait_for_window(testing::WINDOW_TITLE, 20s)) << output("out.log");

    ASSERT_EQ(command("settings.log", {"--settings"}), 0) << output("settings.log");
    const auto dialog = desktop().wait_for_window(testing::SETTINGS_TITLE);
    ASSERT_TRUE(dialog);
    std::this_thread::sleep_for(500ms);
    // The Hotkeys tab (the third), where the session's note is.
    ASSERT_EQ(testing::xdotool(
                  {"mousemove", "--window", QString::number(*dialog), "230", "24", "click", "1"}),
              0);
    std::this_thread::sleep_for(500ms);
    screenshot("settings_wayland_portal");

    ASSERT_EQ(command("quit.log", {"--quit"}), 0) << output("quit.log");
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
    portal.kill();
    portal.waitForFinished(5000);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
