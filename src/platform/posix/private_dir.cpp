/*
 * Makes or accepts a folder only its owner can enter; a link, a file or another user's folder is
 * refused.
 */
#include "platform/posix/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dorvella::platform {

bool ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    // 0755 & 077 leaves 055, so chmod() runs; 0700 leaves 0.
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

}  // namespace dorvella::platform
