#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/private_dir.h"
#include "utils/os_support.h"

namespace dorvella::platform {

Result<std::filesystem::path> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg);
    }
    if (auto home = os::home_dir()) {
        return *home / ".local" / "share";
    }
    return windows_error("user_data_dir", ERROR_CODE_PATH_NOT_FOUND);
}

Result<std::filesystem::path> user_runtime_dir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        base = std::filesystem::path(xdg) / "dorvella";
    } else {
        base = std::filesystem::path("/tmp") / ("dorvella-" + std::to_string(::getuid()));
    }
    if (!ensure_private_dir(base)) {
        return windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND);
    }
    return base;
}

}  // namespace dorvella::platform
