#pragma once

// The fixture of the program's end-to-end tests: the real `dorvella` executable on an Xvfb
// desktop with icewm, a local chat server as the AI gateway, and a fake browser (an `xdg-open`
// script first on PATH, also named by BROWSER) that records the address it was asked to open
// and completes the login by running `dorvella --url-callback <url>`, as the browser does
// through the registered URL scheme. HOME, the XDG folders and the runtime folder of the
// program point into a temporary folder, so the tests never touch the user's own files.
// Screenshots are saved under artifacts/app in the build folder.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "desktop_session.h"
#include "temp_dir/temp_dir.h"
#include "x_probe.h"

namespace dorvella::testing {

// The tray icon's window carries the application's name (its own title is empty).
inline const std::string TRAY_ICON = "Dorvella Tool";
// Window titles as the desktop shows them: each reads once (no display name is appended).
inline const std::string WINDOW_TITLE = "Dorvella Tool";
inline const std::string DIALOG_TITLE = "API Credentials Required";
inline const std::string SETTINGS_TITLE = "Dorvella - Settings";
inline const std::string LOGIN_KEY = "sk-desktop-login-4711";
inline const std::string CONFIG_KEY = "cfg-gateway-key-0815";
// xdotool holds the chord's modifiers long enough for the hook's check (see the hotkey tests).
inline const QString CHORD_DELAY_MS = "200";

// Runs xdotool on the session's display; its exit code (-1 when it did not finish).
int xdotool(const QStringList& args);

// How often `needle` occurs in `text`.
int count(const std::string& text, const std::string& needle);

class AppDesktop : public DesktopTest {
protected:
    explicit AppDesktop(DesktopOptions options = {}) : DesktopTest(std::move(options)) {}
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return temp_.path(); }
    std::filesystem::path bin() const { return root() / "install" / "bin"; }
    std::filesystem::path exe() const { return exe_ ? *exe_ : bin() / "dorvella"; }
    std::filesystem::path runtime_dir() const { return root() / "run"; }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path data_home() const { return home() / ".local" / "share"; }
    std::filesystem::path config_home() const { return home() / ".config"; }
    std::filesystem::path browser_log() const { return root() / "browser.log"; }

    // A settings file for the local gateway, with CONFIG_KEY when `with_key`, the hotkey
    // Ctrl+Alt+O and `extra` appended.
    std::string settings(bool with_key, const std::string& extra = "") const;

    QProcessEnvironment environment();

    // Starts the program with `args`; its output (console log) goes to the file `log_name`.
    QProcess& start(const std::string& log_name, const QStringList& args = {});

    std::string output(const std::string& log_name) const;
    bool logged(const std::string& log_name, const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Every log the program wrote: its console output and the files of its log folder.
    std::string all_logs() const;

    // The hotkey brings up the floating window; once it has the focus, `text` is typed into it.
    void show_window_and_type(const QString& text);

    // Opens the tray icon's menu with a right click; its rectangle, or nothing when it did
    // not open within `timeout`. The notification area lays its icons out after they are
    // docked, and a click on an icon still moving is lost: the icon is clicked until its menu
    // opens and stays open.
    std::optional<ScreenRect> open_tray_menu(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The desktop, or the part of it inside `crop`, as artifacts/app/<name>.png, once the
    // picture has settled (two grabs 100 ms apart alike, within 5 s): a window that has just
    // reached its size may not have laid out and painted its contents yet.
    void screenshot(const std::string& name, std::optional<ScreenRect> crop = std::nullopt);

    TempDir temp_;
    ChatTestServer chat_;
    // The session bus the program is given; empty: one where nothing answers (never the
    // user's own, so that no test reaches the user's keyring).
    std::string bus_address_;
    // Another program to start in place of the build's (the unpacked package's launcher).
    std::optional<std::filesystem::path> exe_;
    // The session bus the program is given (a private one of the test), when set.
    std::optional<std::string> session_bus_;
    // The program's WAYLAND_DISPLAY, when set (a Wayland session's program).
    std::optional<std::string> wayland_display_;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace dorvella::testing
