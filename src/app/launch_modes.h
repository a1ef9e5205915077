#pragma once

// Process entry and the three launch modes: hand a login callback to the running instance,
// bring the running instance forward, or start the application.
//
//   dorvella --url-callback <url>   callback mode, no instance check
//   dorvella zondrel://...          another instance runs: forward the callback, exit 0
//   dorvella [anything]             another instance runs: bring it forward, exit 0
//   dorvella [anything]             first instance: start the application

#include <filesystem>
#include <functional>
#include <optional>

#include "app/application_controller.h"
#include "app/launch_handover.h"
#include "platform_integration/instance_action.h"

namespace dorvella {

struct StartOptions {
    // Creates the application controller. Without one the start ends with exit code 1.
    ControllerFactory make_controller;
    // Whether the desktop offers a system tray; QSystemTrayIcon's answer when not given.
    std::function<bool()> system_tray_available;
    // Performed by the controller once the event loop runs: the action of a command line
    // ("--show", ...) that started the application.
    std::optional<InstanceAction> first_action;
    // In a Wayland session: whether the settings ask for native Wayland windows
    // (ui.wayland_native) instead of XWayland. Asked only in a Wayland session with XWayland
    // there and no QT_QPA_PLATFORM of the user's; false when not given.
    std::function<bool()> wayland_native;
};

struct LaunchOptions {
    StartOptions start;
    // Required: every launch mode works through a single-instance manager.
    InstanceManagerFactory make_manager;
};

// Creates the Qt application, checks for a system tray, creates and runs the controller and
// then the Qt event loop. Without a tray the program runs all the same (the controller tells
// the user how to reach it). The loop's exit code, or 1 when the start fails.
int start_application(int& argc, char** argv, const StartOptions& options);

// The process entry: copies the arguments and hides the callback URL among them, sets up
// logging, picks the launch mode and returns the exit code. When the instance lock cannot be
// taken, the launch acts as a second launch (forwards a URL or asks for the window) and exits
// with 1 instead of starting another copy.
int app_main(int& argc, char** argv, const LaunchOptions& options);

}  // namespace dorvella
