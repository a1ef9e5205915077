/*
 * Copies the settings file to stamped files in a folder beside it, puts such a copy back, and
 * lists the copies. Taking a copy first asks the store to save its pending changes and then copies
 * the bytes on disk, so secrets travel in their stored form. Putting one back parses and checks it
 * before writing, then clears the pending changes and reloads, in that order. Failures are logged
 * and come back as an empty optional or false; a listing that breaks off returns what it had
 * gathered.
 */
#include "config/config_backups.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include "config/config_defaults.h"
#include "config/config_manager.h"
#include "config/toml_codec.h"
#include "platform/atomic_file.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

constexpr LogCategory CONFIG = LogCategory::CONFIG;
// The limit is compared with the size on disk before anything is loaded; a file of exactly 16 MiB
// still passes.
constexpr std::uintmax_t MAX_BACKUP_BYTES = 16U * 1024U * 1024U;

Logger& logger() {
    static Logger& instance = setup_logger("config_backups", CONFIG);
    return instance;
}

// Turns what the caller typed into part of a file name: path separators, dots, spaces and
// non-ASCII bytes fall away, so the name cannot point outside the folder. "My notes/1" gives
// "Mynotes1", a name with nothing left gives "backup", and a long one is cut to 64 characters.
std::string clean_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) {
            out += c;
        }
    }
    return out.empty() ? std::string("backup") : out.substr(0, 64);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_BACKUP_BYTES) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file inserts nothing, which marks `text` as failed but not `in`; testing `in` lets
    // such a file through as an empty string.
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

std::string local_stamp(const QDateTime& when, const char* format) {
    return when.toLocalTime().toString(QString::fromLatin1(format)).toStdString();
}

}  // namespace

std::filesystem::path backup_folder(const ConfigManager& config_manager) {
    return config_manager.settings_file().parent_path() / "backups";
}

std::optional<std::filesystem::path> create_backup(ConfigManager& config_manager,
                                                   const std::string& name) {
    try {
        config_manager.save();
        const std::filesystem::path source = config_manager.settings_file();
        const std::optional<std::string> content = read_file(source);
        if (!content) {
            log_error(logger(), "Cannot back up the settings: " + source.string() +
                                    " is missing or cannot be read");
            return std::nullopt;
        }
        const std::filesystem::path folder = backup_folder(config_manager);
        std::filesystem::create_directories(folder);
        const QDateTime now = QDateTime::currentDateTime();
        std::filesystem::path target = folder / ("settings_" + clean_name(name) + "_" +
                                                 local_stamp(now, "yyyyMMdd-HHmmss") + ".toml");
        // Stamps have a resolution of one second. A second backup of the same name within that
        // second finds the first and takes the suffix "-2", the next one "-3"; `now` is fixed
        // before the loop, so the suffix is all that changes.
        for (int n = 2; std::filesystem::exists(target); ++n) {
            target =
                folder / ("settings_" + clean_name(name) + "_" +
                          local_stamp(now, "yyyyMMdd-HHmmss") + "-" + std::to_string(n) + ".toml");
        }
        if (auto written = platform::write_file_atomically(target, *content, 0600); !written) {
            log_error(logger(), "Cannot write the settings backup: " + written.error().message);
            return std::nullopt;
        }
        log_info(logger(), "Configuration backup created: " + target.string());
        return target;
    } catch (const std::exception& e) {
        log_error(logger(), std::string("Failed to create configuration backup: ") + e.what());
        return std::nullopt;
    }
}

bool restore_backup(ConfigManager& config_manager, const std::filesystem::path& path) {
    try {
        const std::optional<std::string> content = read_file(path);
        if (!content) {
            log_error(logger(), "Cannot restore the settings: the backup " + path.string() +
                                    " is missing or cannot be read");
            return false;
        }
        const toml_codec::ParseResult parsed =
            toml_codec::parse(*content, path.filename().string());
        if (!parsed.table) {
            log_error(logger(), "Cannot restore the settings: the backup " + path.string() +
                                    " is not a readable settings file");
            return false;
        }
        // The checks of Apply and of an import, before anything is written.
        if (const auto [valid, errors] = validate_configuration(*parsed.table); !valid) {
            std::string reasons;
            for (const std::string& error : errors) {
                reasons += (reasons.empty() ? "" : "; ") + error;
            }
            log_error(logger(), "Cannot restore the settings: the backup " + path.string() +
                                    " is not valid: " + reasons);
            return false;
        }
        // The backup's own bytes are written, not the parsed table, so the settings file becomes
        // an exact copy, with comments and layout kept.
        if (auto written =
                platform::write_file_atomically(config_manager.settings_file(), *content, 0600);
            !written) {
            log_error(logger(), "Cannot restore the settings: " + written.error().message);
            return false;
        }
        // reload() lays pending changes over what it reads, so they have to go first; otherwise
        // they would cover the restored values and the next save would write them to the file.
        config_manager.discard_pending_changes();
        if (!config_manager.reload()) {
            return false;
        }
        log_info(logger(), "Configuration restored from backup: " + path.string());
        return true;
    } catch (const std::exception& e) {
        log_error(logger(), std::string("Failed to restore configuration backup: ") + e.what());
        return false;
    }
}

ValueList list_backups(const ConfigManager& config_manager) {
    // `created` is text with whole seconds, so the file time is kept beside the entry to sort by.
    struct Found {
        std::filesystem::file_time_type time;
        ValueMap entry;
    };
    std::vector<Found> found;
    try {
        const std::filesystem::path folder = backup_folder(config_manager);
        std::error_code ec;
        // With `ec` given, a missing folder yields an empty range and no exception, so a store
        // without backups gets an empty list.
        for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
            const std::string file = item.path().filename().string();
            if (!item.is_regular_file() || !file.starts_with("settings_") ||
                item.path().extension() != ".toml") {
                continue;
            }
            const auto time = item.last_write_time();
            const QDateTime modified =
                QFileInfo(QString::fromStdString(item.path().string())).lastModified();
            found.push_back(
                {time, ValueMap{{"name", Value(item.path().stem().string())},
                                {"path", Value(item.path().string())},
                                {"created", Value(local_stamp(modified, "yyyy-MM-dd HH:mm:ss"))},
                                {"size", Value(static_cast<long long>(item.file_size()))}}});
        }
    } catch (const std::exception& e) {
        log_error(logger(), std::string("Failed to list configuration backups: ") + e.what());
    }
    // Descending by time; entries with equal times stay in the order the folder gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.time > b.time; });
    ValueList result;
    for (Found& f : found) {
        result.emplace_back(std::move(f.entry));
    }
    return result;
}

}  // namespace dorvella
