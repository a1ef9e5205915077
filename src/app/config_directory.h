#pragma once

// Where settings.toml is read from. A portable program (install_layout.h): the executable's
// folder, or the nearest of its parent and grandparent folders that holds a config.json marker
// file (the marker's content is never read); a folder is taken only when it, its marker and
// its settings.toml are the user's own and writable by nobody else, and every folder above it
// is the user's or root's and lets nobody else rename what it holds (file_trust.h); a folder
// that is not is skipped with the reason logged. The configuration store then opens the
// chosen folder once and reads it only through that handle (folder_handle.h). An installed program,
// or one whose own folder or settings are not the user's: the user's settings folder
// ($XDG_CONFIG_HOME/dorvella, %APPDATA%\Dorvella). Logs which it took and why.

#include <filesystem>
#include <optional>

namespace dorvella {

class Logger;

inline constexpr const char* CONFIG_MARKER_FILE = "config.json";

struct ConfigDirectory {
    std::filesystem::path dir;
    bool per_user = false;   // the user's settings folder (created from the example when new)
    bool installed = false;  // the program runs from its installed tree
};

// `executable`: the program's path; nothing when it could not be determined. Without it, or on
// any failure, the current working folder.
ConfigDirectory choose_config_directory(const std::optional<std::filesystem::path>& executable,
                                        Logger& logger);

}  // namespace dorvella
