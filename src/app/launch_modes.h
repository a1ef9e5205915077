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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_controller.h"
#include "app/auth_callback_url.h"
#include "platform_integration/single_instance_manager.h"

namespace dorvella {

inline constexpr std::string_view URL_CALLBACK_FLAG = "--url-callback";
inline constexpr int MIN_CALLBACK_ARGS = 3;  // program path, flag, URL
inline constexpr int SUCCESS_EXIT_CODE = 0;
inline constexpr int ERROR_EXIT_CODE = 1;

// Makes the single-instance manager of a launch.
using InstanceManagerFactory = std::function<std::unique_ptr<SingleInstanceManager>()>;

// Managers named "Dorvella" over the instance lock, callback channel and top-level windows of
// `os` (the system's, in the program).
InstanceManagerFactory system_instance_managers(const platform::Os& os);

struct StartOptions {
    // Creates the application controller. Without one the start ends with exit code 1.
    ControllerFactory make_controller;
    // Whether the desktop offers a system tray; QSystemTrayIcon's answer when not given.
    std::function<bool()> system_tray_available;
    // The window icon; resources/icons/icon.png beside the executable, else in the working
    // folder, when not given. A missing file leaves the default icon.
    std::optional<std::filesystem::path> icon_path;
};

struct LaunchOptions {
    StartOptions start;
    // Required: every launch mode works through a single-instance manager.
    InstanceManagerFactory make_manager;
};

// Callback mode on the command line `args` (program path, flag, URL): delivers the URL's
// key, user name and e-mail to the running instance. 0 when delivered, 1 otherwise.
int handle_url_callback(const std::vector<std::string>& args,
                        const InstanceManagerFactory& make_manager);

// Forwards a callback URL given as the first argument of a second launch. Always 0.
int handle_existing_instance_url(SingleInstanceManager& single_instance, const std::string& url);

// Creates the Qt application, checks for a system tray, creates and runs the controller and
// then the Qt event loop. The loop's exit code, or 1 when the start fails.
int start_application(int& argc, char** argv, const StartOptions& options);

// Overwrites, in place, the arguments that may carry a login key: the one after
// "--url-callback" and any that begins with "zondrel:". On Linux the process's arguments
// (/proc/<pid>/cmdline) then no longer show them. Nothing else is changed.
void hide_callback_arguments(int argc, char** argv);

// The process entry: copies the arguments and hides the callback URL among them, sets up
// logging, picks the launch mode and returns the exit code. When the instance lock cannot be
// taken, the launch acts as a second launch (forwards a URL or asks for the window) and exits
// with 1 instead of starting another copy.
int app_main(int& argc, char** argv, const LaunchOptions& options);

}  // namespace dorvella
