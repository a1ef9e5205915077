#pragma once

// Replacing a file's content atomically: the new content goes into a temporary file in the same
// folder, is flushed to disk and then renamed over the file, so a crash or a full disk leaves
// either the old file or the new one, never a mix. The file's permission bits are kept. When
// the path is a symbolic link, the file it points to is replaced and the link stays.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorvella::platform {

// Writes `content` to `path` as described above. A file that does not exist yet is created
// with mode `new_file_mode` (POSIX; ignored on Windows). On failure the file is left as it was
// and no temporary file remains; the error's message says what failed with the OS's reason,
// never any of the content.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned new_file_mode = 0600);

// Removes the temporary files that interrupted writes of `path` left beside the file it names
// (a crash or a kill between creating the temporary file and renaming it). Only regular files
// of this module's own naming for `path` are touched. Returns how many were removed.
std::size_t remove_stale_temporary_files(const std::filesystem::path& path);

}  // namespace dorvella::platform
