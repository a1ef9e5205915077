#pragma once

// The XDG base folders. A variable that is unset, empty or relative is ignored, as the XDG base
// directory rules say, so no per-user file lands somewhere that depends on the working folder.

#include <filesystem>
#include <optional>

namespace dorvella::platform {

// $<variable> when it holds an absolute path; nothing otherwise.
std::optional<std::filesystem::path> xdg_variable_dir(const char* variable);

// $<variable> when it holds an absolute path, else `fallback_under_home` under the home folder;
// nothing when neither is known.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable,
                                                  const char* fallback_under_home);

}  // namespace dorvella::platform
