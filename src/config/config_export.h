#pragma once

// The configuration export file: the whole configuration as JSON (indent 2, UTF-8 written as
// it is), with every API key in the protected form that settings.toml keeps (so an export
// holds no key in the clear, and an import by the same user on the same machine restores it).
// Dates and times are written as their TOML text.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

namespace dorvella {

class ConfigManager;

// Writes the store's configuration to `path` (replaced atomically, owner-only). Throws
// std::runtime_error with the reason when it cannot (a key that cannot be protected, a file
// that cannot be written).
void export_configuration(const ConfigManager& config_manager, const std::filesystem::path& path);

// Reads an export file: a JSON object, each protected key opened again (a key typed in clear
// is taken as it is; one that does not open, made by another user or machine, is left out and
// named in `dropped_keys`). Throws std::runtime_error when the file cannot be read or is not a
// JSON object.
ValueMap read_exported_configuration(const ConfigManager& config_manager,
                                     const std::filesystem::path& path,
                                     std::vector<std::string>* dropped_keys = nullptr);

}  // namespace dorvella
