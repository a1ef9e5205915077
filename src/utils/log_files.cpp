#include "utils/log_files.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "utils/os_support.h"

namespace dorvella {

namespace {

bool write_and_remove(const std::filesystem::path& probe) {
    if (!os::write_new_file(probe, "test")) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return true;
}

// Never through a link planted under the probe's name: the probe is a new file of its own.
// Two programs starting at once (the launcher's hand-over and the application, say) can probe
// the same folder together, and one may find the other's probe in the way: that one tries
// again under a name of its own before it calls the folder unwritable.
void prove_writable(const std::filesystem::path& dir) {
    const auto probe = dir / "test_write.tmp";
    if (write_and_remove(probe)) {
        return;
    }
    std::random_device random;
    const auto own = dir / ("test_write." + std::to_string(random()) + ".tmp");
    if (!write_and_remove(own)) {
        throw std::runtime_error("cannot write " + probe.string());
    }
}

// ~/.dorvella/logs, private to the user.
std::filesystem::path fallback_log_dir(const std::optional<std::filesystem::path>& home_dir) {
    auto base = home_dir.value_or(std::filesystem::path(".")) / ".dorvella";
    os::create_private_dir(base);
    auto dir = base / "logs";
    os::create_private_dir(dir);
    return dir;
}

}  // namespace

std::filesystem::path choose_log_dir(const std::optional<std::filesystem::path>& program_dir,
                                     const std::optional<std::filesystem::path>& home_dir,
                                     std::ostream& notice) {
    if (!program_dir) {
        notice << "无法在程序目录创建日志文件夹，回退到用户主目录: the program folder is unknown"
               << std::endl;
        return fallback_log_dir(home_dir);
    }
    return choose_given_log_dir(*program_dir / "log", home_dir, notice);
}

std::filesystem::path choose_given_log_dir(const std::filesystem::path& log_dir,
                                           const std::optional<std::filesystem::path>& home_dir,
                                           std::ostream& notice) {
    try {
        if (!os::create_private_dir(log_dir)) {
            throw std::runtime_error("cannot create " + log_dir.string() +
                                     " as a folder of this user's own");
        }
        prove_writable(log_dir);
        return log_dir;
    } catch (const std::exception& e) {
        notice << "无法在程序目录创建日志文件夹，回退到用户主目录: " << e.what() << std::endl;
    }
    return fallback_log_dir(home_dir);
}

void sweep_old_logs(const std::filesystem::path& dir, int days, std::filesystem::file_time_type now,
                    std::ostream& out) {
    try {
        const auto max_age = std::chrono::seconds(static_cast<long long>(days) * 24 * 60 * 60);
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            if (entry.path().filename().string().find(".log") == std::string::npos) {
                continue;
            }
            if (now - entry.last_write_time() > max_age) {
                std::filesystem::remove(entry.path());
                out << "Deleted old log file: " << entry.path().string() << std::endl;
            }
        }
    } catch (const std::exception& e) {
        out << "Failed to cleanup old logs: " << e.what() << std::endl;
    }
}

std::string dated_log_name(std::chrono::system_clock::time_point time) {
    std::tm tm = os::local_time(std::chrono::system_clock::to_time_t(time));
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d.log", &tm);
    return std::string(buf, n);
}

}  // namespace dorvella
