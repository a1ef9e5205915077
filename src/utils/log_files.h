#pragma once

// Where the log files go, and the start-up sweep of old ones.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>

namespace dorvella {

// The folder `log` beside the executable when it can be created and written to (proved by
// writing and deleting "test_write.tmp", a new file that is never written through a link, or a
// probe of its own name when another process's probe is in the way);
// otherwise, after printing the fallback notice to `notice`, `.dorvella/logs` under the home
// folder. Either folder is made private to the user (0700); logs hold excerpts of the texts.
std::filesystem::path choose_log_dir(const std::optional<std::filesystem::path>& program_dir,
                                     const std::optional<std::filesystem::path>& home_dir,
                                     std::ostream& notice);

// The same choice with the folder given whole (an installed program's per-user log folder,
// created with missing parents) in place of `log` beside the executable.
std::filesystem::path choose_given_log_dir(const std::filesystem::path& log_dir,
                                           const std::optional<std::filesystem::path>& home_dir,
                                           std::ostream& notice);

// Deletes every file in `dir` whose name matches "*.log*" and whose last modification is more
// than `days` days before `now`, printing "Deleted old log file: {path}" for each. The first
// failure stops the sweep with "Failed to cleanup old logs: {e}". Never throws.
void sweep_old_logs(const std::filesystem::path& dir, int days, std::filesystem::file_time_type now,
                    std::ostream& out);

// "YYYY-MM-DD.log" for the local date of `time`.
std::string dated_log_name(std::chrono::system_clock::time_point time);

}  // namespace dorvella
