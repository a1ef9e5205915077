#pragma once

// Whether a file or folder may steer the program: settings, the folder that holds them and the
// log folder decide where the user's key goes and where the user's texts are written, so they
// count only when nobody but the user can have put them there or change them.
//
//   POSIX:   owned by the effective user, not writable by group or others, not a symbolic link.
//   Windows: owned by the current user's SID, no write access granted to any SID other than the
//            user's own, SYSTEM and the Administrators group, not a reparse point.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

struct FileOwnership {
    bool is_link = false;             // a symbolic link (Windows: a reparse point)
    bool owned_by_user = false;       // owned by the user this process runs as
    bool writable_by_others = false;  // group or other users may change it
};

// The facts about `path` itself (a link is not followed). ERROR_CODE_FILE_NOT_FOUND when there
// is nothing at `path`.
[[nodiscard]] Result<FileOwnership> file_ownership(const std::filesystem::path& path);

// Why `ownership` is not trusted ("it is a symbolic link", "it belongs to another user", "group
// or other users can write to it"); nothing when it is.
std::optional<std::string> distrust_reason(const FileOwnership& ownership);

// Nothing when `path` exists and is trusted, or (with `missing_ok`) does not exist; otherwise
// why not, naming the path.
std::optional<std::string> untrusted_because(const std::filesystem::path& path, bool missing_ok);

}  // namespace dorvella::platform
