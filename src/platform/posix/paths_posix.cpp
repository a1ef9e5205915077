#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "utils/os_support.h"

namespace dorvella::platform {

namespace {

// Creates `dir` with mode 0700 when missing, then checks that it is a real folder (not a
// link) owned by this user and reachable by nobody else.
bool ensure_private_dir(const std::filesystem::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg);
    }
    if (auto home = os::home_dir()) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_runtime_dir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        base = std::filesystem::path(xdg) / "dorvella";
    } else {
        base = std::filesystem::path("/tmp") / ("dorvella-" + std::to_string(getuid()));
    }
    if (!ensure_private_dir(base)) {
        return std::nullopt;
    }
    return base;
}

}  // namespace dorvella::platform
