#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/private_dir.h"
#include "platform/posix/xdg_dirs.h"
#include "utils/logging.h"
#include "utils/os_support.h"

namespace dorvella::platform {

std::optional<std::filesystem::path> xdg_variable_dir(const char* variable) {
    if (const char* value = std::getenv(variable); value && *value) {
        std::filesystem::path dir(value);
        if (dir.is_absolute()) {
            return dir;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_base_dir(const char* variable,
                                                  const char* fallback_under_home) {
    if (auto dir = xdg_variable_dir(variable)) {
        return dir;
    }
    if (auto home = os::home_dir(); home && !home->empty()) {
        return *home / fallback_under_home;
    }
    return std::nullopt;
}

Result<std::filesystem::path> user_data_dir() {
    if (auto base = xdg_base_dir("XDG_DATA_HOME", ".local/share")) {
        return *base;
    }
    return windows_error("user_data_dir", ERROR_CODE_PATH_NOT_FOUND);
}

Result<std::filesystem::path> user_settings_dir() {
    if (auto base = xdg_base_dir("XDG_CONFIG_HOME", ".config")) {
        return *base / "dorvella";
    }
    return windows_error("user_settings_dir", ERROR_CODE_PATH_NOT_FOUND);
}

Result<std::filesystem::path> user_state_dir() {
    if (auto base = xdg_base_dir("XDG_STATE_HOME", ".local/state")) {
        return *base / "dorvella";
    }
    return windows_error("user_state_dir", ERROR_CODE_PATH_NOT_FOUND);
}

Result<std::filesystem::path> user_log_dir() {
    if (auto base = xdg_base_dir("XDG_STATE_HOME", ".local/state")) {
        return *base / "dorvella" / "log";
    }
    return windows_error("user_log_dir", ERROR_CODE_PATH_NOT_FOUND);
}

Result<std::filesystem::path> user_runtime_dir() {
    if (auto runtime = xdg_variable_dir("XDG_RUNTIME_DIR")) {
        std::filesystem::path base = *runtime / "dorvella";
        if (!ensure_private_dir(base)) {
            return windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND);
        }
        return base;
    }
    const std::filesystem::path shared_tmp =
        std::filesystem::path("/tmp") / ("dorvella-" + std::to_string(::getuid()));
    if (ensure_private_dir(shared_tmp)) {
        return shared_tmp;
    }
    // Someone else holds the name in /tmp (another user's folder, a link, a file): take a
    // private folder under the user's own cache folder instead, which nobody else can occupy.
    // Every launch of this user decides the same way, so all of them meet in the same folder.
    static std::once_flag warned;
    std::call_once(warned, [&] {
        log_warning(setup_logger("paths", LogCategory::SECURITY),
                    shared_tmp.string() +
                        " is not a private folder of this user; using a folder under the "
                        "user's cache folder instead",
                    LogCategory::SECURITY);
    });
    if (auto cache = xdg_base_dir("XDG_CACHE_HOME", ".cache")) {
        const std::filesystem::path app = *cache / "dorvella";
        std::error_code ec;
        std::filesystem::create_directories(*cache, ec);
        if (!ec && ensure_private_dir(app) && ensure_private_dir(app / "run")) {
            return app / "run";
        }
    }
    return windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND);
}

}  // namespace dorvella::platform
