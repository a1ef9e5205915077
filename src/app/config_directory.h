#pragma once

// Where settings.toml is read from: the executable's folder, or the nearest of its parent and
// grandparent folders that holds a config.json marker file (the marker's content is never
// read). Logs which it took and why.

#include <filesystem>
#include <optional>

namespace dorvella {

class Logger;

inline constexpr const char* CONFIG_MARKER_FILE = "config.json";

// `executable`: the program's path; nothing when it could not be determined. Without it, or on
// any failure, the current working folder.
std::filesystem::path choose_config_directory(
    const std::optional<std::filesystem::path>& executable, Logger& logger);

}  // namespace dorvella
