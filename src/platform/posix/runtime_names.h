#pragma once

// Where the Linux backend keeps the files that stand for Windows' named kernel objects.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

// The file-name stem for a Windows object name: the part after the last backslash, with any
// slash replaced ("Global\Dorvella_Mutex" -> "Dorvella_Mutex",
// "\\.\pipe\Dorvella_AuthCallback" -> "Dorvella_AuthCallback").
std::string runtime_stem(const std::string& object_name);

// `folder` when given, else the per-user runtime folder; an error when that cannot be made safe.
Result<std::filesystem::path> runtime_folder(const std::optional<std::filesystem::path>& folder);

}  // namespace dorvella::platform
