/*
 * Turns a file's owner and mode into the ownership facts that trust decisions are based on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_trust_posix.h"
#include "platform/posix/posix_error.h"

namespace dorvella::platform {

FileOwnership ownership_from_stat(uid_t owner, mode_t mode, uid_t user) {
    FileOwnership ownership;
    ownership.is_link = S_ISLNK(mode);
    ownership.owned_by_user = owner == user;
    ownership.owned_by_system = owner == 0;
    ownership.writable_by_others = (mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit counts just on folders. /tmp, owned by root with mode 1777, is thus
    // system-owned, writable by others and add-only for them.
    ownership.others_only_add = S_ISDIR(mode) && (mode & S_ISVTX) != 0;
    return ownership;
}

Result<FileOwnership> file_ownership(const std::filesystem::path& path) {
    struct stat st {};
    // lstat() describes a link itself rather than the file it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        return posix_error("lstat", errno);
    }
    return ownership_from_stat(st.st_uid, st.st_mode, ::geteuid());
}

}  // namespace dorvella::platform
