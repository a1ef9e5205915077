#pragma once

// Folders of the user's own that nobody else can enter.

#include <filesystem>

namespace dorvella::platform {

// Makes `dir` such a folder: created with mode 0700 when missing; an existing one must be a
// real folder (not a symbolic link) owned by the effective user, and is narrowed to 0700.
// False when that cannot be ensured.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace dorvella::platform
