#include "app/config_directory.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "utils/logging.h"

namespace dorvella {

namespace fs = std::filesystem;

fs::path choose_config_directory(const std::optional<fs::path>& executable, Logger& logger) {
    try {
        if (!executable || executable->empty()) {
            throw std::runtime_error("the executable's path is unknown");
        }
        const fs::path exe_dir = fs::absolute(*executable).parent_path();
        std::error_code ec;
        if (fs::exists(exe_dir / CONFIG_MARKER_FILE, ec)) {
            log_info(logger, fmt::format("Using exe directory for config: {}", exe_dir.string()));
            return exe_dir;
        }
        // The executable's folder, its parent and the parent's parent, nearest first.
        fs::path current_dir = exe_dir;
        for (int level = 0; level < 3; ++level) {
            if (fs::exists(current_dir / CONFIG_MARKER_FILE, ec)) {
                log_info(logger,
                         fmt::format("Found config in parent directory: {}", current_dir.string()));
                return current_dir;
            }
            if (!current_dir.has_relative_path()) {
                break;  // the root has no parent
            }
            current_dir = current_dir.parent_path();
        }
        log_info(logger, fmt::format("No config found, using exe directory: {}", exe_dir.string()));
        return exe_dir;
    } catch (const std::exception& e) {
        log_error(logger, fmt::format("Error determining config directory: {}", e.what()), {}, e);
        std::error_code ec;
        return fs::current_path(ec);
    }
}

}  // namespace dorvella
