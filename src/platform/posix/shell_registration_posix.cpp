#include "platform/posix/shell_registration_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/error_codes.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/xdg_dirs.h"
#include "utils/os_support.h"

namespace dorvella::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEFAULT_SECTION = "[Default Applications]";
constexpr unsigned ENTRY_MODE = 0644;

OsError invalid(const char* function, const std::string& what) {
    OsError error = windows_error(function, ERROR_CODE_INVALID_PARAMETER);
    error.message = what;
    return error;
}

OsError failure(const char* function, const std::string& what, int err) {
    OsError error = posix_error(function, err);
    error.message = what + ": " + std::generic_category().message(err);
    return error;
}

// An XDG base folder: the variable when it holds an absolute path (the XDG base-directory rules
// say a relative one is ignored), else the fallback under the home folder.
Result<fs::path> base_dir(const char* variable, const char* fallback_under_home) {
    if (auto dir = xdg_base_dir(variable, fallback_under_home)) {
        return *dir;
    }
    return windows_error("home_dir", ERROR_CODE_PATH_NOT_FOUND);
}

bool valid_scheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return false;
    }
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

Result<void> check_executable(const std::string& executable) {
    if (executable.empty() || !fs::path(executable).is_absolute()) {
        return invalid("check_executable", "the executable path is not absolute");
    }
    for (char c : executable) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return invalid("check_executable", "the executable path holds a control character");
        }
    }
    return {};
}

// The executable as the first argument of an Exec key: in double quotes, with '"', '`', '$'
// and '\' escaped by a backslash (the quoting rule), and then every backslash doubled (the
// string rule, applied before the quoting rule when the file is read); '%' is doubled so that
// it is no field code.
std::string exec_argument(const std::string& executable) {
    std::string out = "\"";
    for (char c : executable) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                out += "\\\\";
                out += c;
                break;
            case '\\':
                out += "\\\\\\\\";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

Result<void> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return failure("mkdir", "cannot create " + dir.string(), ec.value());
    }
    return {};
}

// The file's content; nothing when it does not exist.
Result<std::optional<std::string>> read_text(const fs::path& path);

// Replaces the file atomically, unless it already holds exactly `content`: the registration is
// refreshed at every start, and an unchanged file is then left alone instead of being written
// and flushed to disk again before the tray icon can show.
Result<void> write_if_changed(const fs::path& path, const std::string& content,
                              const std::optional<std::string>& current) {
    if (current && *current == content) {
        return {};
    }
    return write_file_atomically(path, content, ENTRY_MODE);
}

Result<void> write_entry(const fs::path& path, const std::string& content) {
    if (auto made = make_dirs(path.parent_path()); !made) {
        return made;
    }
    auto current = read_text(path);
    if (!current) {
        return current.error();
    }
    return write_if_changed(path, content, *current);
}

Result<std::optional<std::string>> read_text(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::optional<std::string>{};
        }
        return failure("open", "cannot open " + path.string(), errno);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) {
            return failure("read", "cannot read " + path.string(), errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool is_section_header(std::string_view line) {
    line = trimmed(line);
    return !line.empty() && line.front() == '[';
}

// The key of a "key=value" line, trimmed; empty for anything else.
std::string_view key_of(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view{} : trimmed(line.substr(0, eq));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// `content` (a mimeapps.list, possibly empty) with `mime` handled by `entry` in its
// [Default Applications] section: an existing line for `mime` there is replaced (further ones
// are dropped), else the line is added at the end of the section, else the section is added at
// the end. Every other line stays as it was.
std::string with_default_handler(const std::string& content, const std::string& mime,
                                 const std::string& entry) {
    const std::string handler_line = mime + "=" + entry + ";";
    std::vector<std::string> lines = split_lines(content);

    std::size_t section = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) == DEFAULT_SECTION) {
            section = i;
            break;
        }
    }

    if (section == lines.size()) {
        if (!lines.empty() && !trimmed(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.emplace_back(DEFAULT_SECTION);
        lines.push_back(handler_line);
    } else {
        std::size_t end = section + 1;
        while (end < lines.size() && !is_section_header(lines[end])) {
            ++end;
        }
        bool replaced = false;
        std::vector<std::string> body;
        for (std::size_t i = section + 1; i < end; ++i) {
            if (key_of(lines[i]) == mime) {
                if (!replaced) {
                    body.push_back(handler_line);
                    replaced = true;
                }
                continue;
            }
            body.push_back(lines[i]);
        }
        if (!replaced) {
            // After the section's last non-blank line, so blank lines before the next section
            // stay where they were.
            auto last = body.end();
            while (last != body.begin() && trimmed(*(last - 1)).empty()) {
                --last;
            }
            body.insert(last, handler_line);
        }
        std::vector<std::string> out(lines.begin(), lines.begin() + section + 1);
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), lines.begin() + end, lines.end());
        lines = std::move(out);
    }

    std::string result;
    for (const auto& line : lines) {
        result += line;
        result += '\n';
    }
    return result;
}

}  // namespace

Result<void> XdgShellRegistration::register_url_scheme(const std::string& scheme,
                                                       const std::string& executable) {
    if (!valid_scheme(scheme)) {
        return invalid("register_url_scheme", "not a URL scheme: " + scheme);
    }
    if (auto checked = check_executable(executable); !checked) {
        return checked;
    }
    auto data = base_dir("XDG_DATA_HOME", ".local/share");
    if (!data) {
        return data.error();
    }
    auto config = base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) {
        return config.error();
    }

    const std::string mime = "x-scheme-handler/" + scheme;
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Dorvella Tool\n"
        "Comment=Hands a browser login to the running Dorvella Tool\n"
        "Exec=" +
        exec_argument(executable) +
        " --url-callback %u\n"
        "MimeType=" +
        mime +
        ";\n"
        "NoDisplay=true\n"
        "Terminal=false\n";
    if (auto written = write_entry(*data / "applications" / URL_HANDLER_ENTRY, entry); !written) {
        return written;
    }

    const fs::path mimeapps = *config / "mimeapps.list";
    auto current = read_text(mimeapps);
    if (!current) {
        return current.error();
    }
    if (auto made = make_dirs(mimeapps.parent_path()); !made) {
        return made;
    }
    return write_if_changed(
        mimeapps, with_default_handler(current->value_or(""), mime, URL_HANDLER_ENTRY), *current);
}

Result<void> XdgShellRegistration::set_autostart(bool enabled, const std::string& executable) {
    auto config = base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) {
        return config.error();
    }
    const fs::path path = *config / "autostart" / AUTOSTART_ENTRY;
    if (!enabled) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return failure("unlink", "cannot remove " + path.string(), errno);
        }
        return {};
    }
    if (auto checked = check_executable(executable); !checked) {
        return checked;
    }
    return write_entry(path,
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Dorvella Tool\n"
                       "Exec=" +
                           exec_argument(executable) +
                           "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
}

Result<bool> XdgShellRegistration::autostart_enabled() {
    auto config = base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) {
        return config.error();
    }
    auto content = read_text(*config / "autostart" / AUTOSTART_ENTRY);
    if (!content) {
        return content.error();
    }
    if (!content->has_value()) {
        return false;
    }
    // A desktop may switch an entry off instead of removing it.
    for (const std::string& text : split_lines(**content)) {
        const std::string_view line(text);
        const std::string_view key = key_of(line);
        const auto eq = line.find('=');
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : trimmed(line.substr(eq + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

}  // namespace dorvella::platform
