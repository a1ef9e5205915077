/*
 * Chooses the folder the settings are read from and logs the choice. The install layout decides
 * first: a program that is not portable goes straight to the per-user folder. A portable one is
 * searched for a marker file from its own folder upwards, and each candidate must pass the
 * ownership checks before it is taken. Failures inside the search are exceptions that end in one
 * handler, which falls back to the working folder.
 */
#include "app/config_directory.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "app/install_layout.h"
#include "platform/file_trust.h"
#include "platform/paths.h"
#include "utils/logging.h"

namespace dorvella {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* SETTINGS_FILE = "settings.toml";

// Why `dir` may not hold the settings: the folder, its marker (when `marker`) and its
// settings.toml (when present) must all be the user's own and writable by nobody else, and no
// one else may be able to rename the folder away (the folders above it; file_trust.h).
std::optional<std::string> untrusted_config_dir(const fs::path& dir, bool marker) {
    if (auto why = platform::untrusted_because(dir, false)) {
        return why;
    }
    if (auto why = platform::untrusted_parents_because(dir)) {
        return why;
    }
    if (marker) {
        if (auto why = platform::untrusted_because(dir / CONFIG_MARKER_FILE, false)) {
            return why;
        }
    }
    return platform::untrusted_because(dir / SETTINGS_FILE, true);
}

ConfigDirectory per_user(const InstallLayout& layout, const std::string& reason, Logger& logger) {
    platform::Result<fs::path> dir = platform::user_settings_dir();
    // Without a settings folder there is nothing to return, so this throws; the handler in
    // choose_config_directory() then falls back to the working folder.
    if (!dir) {
        throw std::runtime_error("the user's settings folder is unknown: " +
                                 platform::to_string(dir.error()));
    }
    log_info(logger, fmt::format("Using the user's settings folder {}: {}", dir->string(), reason),
             LogCategory::SECURITY);
    return ConfigDirectory{*dir, true, layout.installed};
}

}  // namespace

ConfigDirectory choose_config_directory(const std::optional<fs::path>& executable, Logger& logger) {
    try {
        if (!executable || executable->empty()) {
            throw std::runtime_error("the executable's path is unknown");
        }
        const fs::path exe_dir = fs::absolute(*executable).parent_path();
        const InstallLayout layout = choose_install_layout(exe_dir);
        if (!layout.portable) {
            return per_user(layout, layout.reason, logger);
        }
        // The executable's folder, its parent and the parent's parent, nearest first.
        std::error_code ec;
        fs::path current_dir = exe_dir;
        // For a program in /a/b/c/bin the folders tried are /a/b/c/bin, /a/b/c and /a/b. A marker
        // in a folder that fails the checks does not end the search; the next folder up is tried.
        for (int level = 0; level < 3; ++level) {
            // symlink_status does not follow links, so a dangling link named like the marker
            // counts as present and goes through the checks below.
            if (fs::exists(fs::symlink_status(current_dir / CONFIG_MARKER_FILE, ec))) {
                if (auto why = untrusted_config_dir(current_dir, true)) {
                    log_warning(
                        logger,
                        fmt::format("Ignoring config marker in {}: {}", current_dir.string(), *why),
                        LogCategory::SECURITY);
                } else if (level == 0) {
                    log_info(logger,
                             fmt::format("Using exe directory for config: {}", exe_dir.string()));
                    return ConfigDirectory{exe_dir};
                } else {
                    log_info(logger, fmt::format("Found config in parent directory: {}",
                                                 current_dir.string()));
                    return ConfigDirectory{current_dir};
                }
            }
            if (!current_dir.has_relative_path()) {
                break;  // the root has no parent
            }
            current_dir = current_dir.parent_path();
        }
        // No marker was accepted, so the executable's own folder is tested without one. If it
        // fails, the reason is passed on to the log line of the per-user folder.
        if (auto why = untrusted_config_dir(exe_dir, false)) {
            return per_user(layout, *why, logger);
        }
        log_info(logger, fmt::format("No config found, using exe directory: {}", exe_dir.string()));
        return ConfigDirectory{exe_dir};
    } catch (const std::exception& e) {
        log_error(logger, fmt::format("Error determining config directory: {}", e.what()), {}, e);
        std::error_code ec;
        // The error_code overload does not throw for a missing working folder; the path is then
        // empty.
        return ConfigDirectory{fs::current_path(ec)};
    }
}

}  // namespace dorvella
