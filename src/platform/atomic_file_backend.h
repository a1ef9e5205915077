#pragma once

// What the portable part of the atomic file replacement (atomic_file.cpp) asks of its backend
// (posix/atomic_file_posix.cpp, win32/atomic_file_win32.cpp), which names the temporary files.

#include <filesystem>

namespace dorvella::platform::atomic_file_backend {

// Whether `name` (a file name without folder) is one of the names this backend gives the
// temporary files of `target`.
bool is_temporary_name_of(const std::filesystem::path& name, const std::filesystem::path& target);

// Removes `file`, a temporary file left by an interrupted write, unless it is not a regular
// file (a link, a folder) of the current user or a write still holds it; whether it did.
bool remove_stale(const std::filesystem::path& file);

}  // namespace dorvella::platform::atomic_file_backend
