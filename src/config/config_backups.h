#pragma once

// Backups of the settings file: copies of `settings.toml` as it stands on disk (secrets stay
// protected), kept in the `backups` folder beside it as
// `settings_<name>_<YYYYMMDD-HHMMSS-mmm>.toml`, owner-only. A backup is restored by replacing
// the settings file atomically with it and reloading the store.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

namespace dorvella {

class ConfigManager;

// The folder that holds the backups of `config_manager`'s settings file.
std::filesystem::path backup_folder(const ConfigManager& config_manager);

// Saves the store's pending changes first, then copies the settings file. `name` is reduced to
// letters, digits, '-' and '_' (empty: "backup"). The path of the new backup, or nothing when
// there is no settings file or it could not be copied.
std::optional<std::filesystem::path> create_backup(ConfigManager& config_manager,
                                                   const std::string& name);

// Replaces the settings file with the backup at `path` and reloads the store; the store's
// unsaved changes are dropped. False (and the settings file untouched) when the backup is
// missing or is not a settings file the store can read.
bool restore_backup(ConfigManager& config_manager, const std::filesystem::path& path);

// One map per backup, newest first: `name`, `path`, `created` (local time
// "YYYY-MM-DD HH:MM:SS") and `size` (bytes).
ValueList list_backups(const ConfigManager& config_manager);

}  // namespace dorvella
