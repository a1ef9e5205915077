#pragma once

// Whether a file or folder may steer the program: settings, the folder that holds them and the
// log folder decide where the user's key goes and where the user's texts are written, so they
// count only when nobody but the user can have put them there or change them.
//
//   POSIX:   owned by the effective user, not writable by group or others, not a symbolic link.
//   Windows: owned by the current user's SID, no write access granted to any SID other than the
//            user's own, SYSTEM and the Administrators group, not a reparse point.
//
// The folders above such a folder follow the rule OpenSSH applies to the folders above its
// files: each is the user's or the system's (root; Windows: SYSTEM, Administrators,
// TrustedInstaller), and group or other users may write to it only when they cannot rename or
// remove what others put there (POSIX: its sticky bit is set, as on /tmp; Windows: they may
// only add entries, without delete, delete-child, DAC or owner rights). Otherwise someone else
// could rename the folder away and put one of theirs in its place.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

struct FileOwnership {
    bool is_link = false;             // a symbolic link (Windows: a reparse point)
    bool owned_by_user = false;       // owned by the user this process runs as
    bool owned_by_system = false;     // owned by root (Windows: SYSTEM, Administrators, ...)
    bool writable_by_others = false;  // group or other users may change it
    // Those others may only add entries to the folder, not rename or remove other entries
    // (POSIX: the sticky bit).
    bool others_only_add = false;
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

// Why a folder with `ownership` may not be above a trusted folder; nothing when it may.
std::optional<std::string> parent_distrust_reason(const FileOwnership& ownership);

// Nothing when every folder above `path` (its links resolved), up to the root, may be above
// a trusted folder; otherwise why not, naming the first that may not.
std::optional<std::string> untrusted_parents_because(const std::filesystem::path& path);

}  // namespace dorvella::platform
