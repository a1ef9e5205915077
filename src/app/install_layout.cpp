/*
 * Settles where settings and logs belong by testing the program's folder: unknown, then installed,
 * then untrusted, and portable when none applies. plan_install_layout acts on the answer by
 * redirecting the logs.
 */
#include "app/install_layout.h"

#include "platform/file_trust.h"
#include "platform/paths.h"
#include "utils/logging.h"

namespace dorvella {

namespace fs = std::filesystem;

InstallLayout choose_install_layout(const std::optional<fs::path>& program_dir) {
    InstallLayout layout;
    if (!program_dir || program_dir->empty()) {
        layout.portable = false;
        layout.reason = "the program's folder is unknown";
        return layout;
    }
    const fs::path dir = fs::absolute(*program_dir).lexically_normal();
    // A trailing slash survives normalisation: "/usr/lib/dorvella/" has an empty filename, so
    // parent_path() drops the slash and the name tests see "dorvella".
    const fs::path folder = dir.has_filename() ? dir : dir.parent_path();
    std::error_code ec;
    // Passing ec makes a failed marker lookup count as not installed instead of throwing.
    if ((folder.filename() == "dorvella" && folder.parent_path().filename() == "lib") ||
        fs::is_regular_file(folder / INSTALLED_MARKER, ec)) {
        layout.installed = true;
        layout.portable = false;
        layout.reason = "the program is installed in " + folder.string();
        return layout;
    }
    if (auto why = platform::untrusted_because(folder, false)) {
        layout.portable = false;
        layout.reason = *why;
    }
    return layout;
}

InstallLayout plan_install_layout(const std::optional<fs::path>& program_dir) {
    InstallLayout layout = choose_install_layout(program_dir);
    if (!layout.portable) {
        // Without a user log folder the layout is still returned and the log folder stays
        // unchanged.
        if (platform::Result<fs::path> logs = platform::user_log_dir()) {
            set_log_folder(*logs);
        }
    }
    return layout;
}

}  // namespace dorvella
