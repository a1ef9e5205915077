#pragma once

// The program the user, the desktop and the browser start: `dorvella`. It runs the launch
// paths that only hand something to a running instance (the login callback, a second launch)
// itself, without Qt, so they end within milliseconds; for anything else it runs the
// application program `dorvella-app` beside it in its place, with the same arguments, and that
// program then decides and logs exactly as the application always does (app_main).
//
//   dorvella --url-callback <url>   hands the callback over here; no instance check
//   dorvella [anything]             another instance holds the lock: forwards a zondrel:// URL
//                                   or asks for the running window, here; exit 0
//   dorvella [anything]             otherwise: dorvella-app [anything] in this process's place

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/launch_handover.h"
#include "platform/process_replacement.h"

namespace dorvella {

inline constexpr std::string_view HANDOVER_PROGRAM = "dorvella";
inline constexpr std::string_view APPLICATION_PROGRAM = "dorvella-app";

// The launcher beside the running executable (with the running executable's extension, so
// ".exe" on Windows), else in the installed tree (../../bin from ../lib/dorvella). This is the
// program that the URL scheme and any shortcut must start: register_url_scheme("zondrel",
// handover_executable()).
std::filesystem::path handover_executable();

// The application program beside the running executable, else in the installed tree
// (../lib/dorvella from bin).
std::filesystem::path application_executable();

struct LauncherOptions {
    // Required: the callback and second-launch paths work through a single-instance manager.
    InstanceManagerFactory make_manager;
    // Required: runs the application program in this process's place.
    std::shared_ptr<platform::ProcessReplacement> replacement;
    // The application program; application_executable() in the program.
    std::filesystem::path application;
};

// The launcher's process entry: copies the arguments and hides the callback URL among them,
// sets up logging, then hands over (callback mode, or another instance holds the lock) or runs
// the application program in its place. The exit code; 1 with "Critical error starting
// application: ..." when the application program cannot be started.
int launcher_main(int argc, char** argv, const LauncherOptions& options);

}  // namespace dorvella
