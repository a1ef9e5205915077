#pragma once

// Whether the program keeps its settings and logs beside itself (the portable program, run
// from a folder of the user's own) or in the user's own folders (an installed program, or a
// program in a folder that someone else owns or can write to).
//
// Installed: the application program sits in <prefix>/lib/dorvella/ (the Debian package, or
// its tree unpacked anywhere), or beside the Windows installer's uninstaller (INSTALLED_MARKER,
// in whatever folder the user installed into). Otherwise its folder decides: it must be the user's
// own, not a link, and not writable by group or other users (Windows: by other users), because the
// files found there decide where the user's key goes and where the user's texts are written.
//
// Both entry points decide this before anything logs, so that an installed program's logs go
// to the user's log folder from the first line.

#include <filesystem>
#include <optional>
#include <string>

namespace dorvella {

// The Windows installer's uninstaller, which it writes beside the programs.
inline constexpr const char* INSTALLED_MARKER = "uninstall.exe";

struct InstallLayout {
    bool installed = false;  // runs from the installed tree
    bool portable = true;    // settings and logs beside the program
    std::string reason;      // why not portable; empty when portable
};

// The layout for the application program in `program_dir` (nothing: the folder is unknown,
// which counts as not portable).
InstallLayout choose_install_layout(const std::optional<std::filesystem::path>& program_dir);

// The layout of the running program (`executable`, whose folder, or the application program's
// folder for the launcher, is `program_dir`): an installed or untrusted program's log files go
// to the user's log folder (set_log_folder). Call before the first log.
InstallLayout plan_install_layout(const std::optional<std::filesystem::path>& program_dir);

}  // namespace dorvella
