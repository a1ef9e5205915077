#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "utils/os_support.h"

namespace dorvella::os {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home);
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return std::filesystem::path(pw->pw_dir);
    }
    return std::nullopt;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

AppendFile::~AppendFile() {
    close();
}

bool create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // Only a real folder of the user's own: a folder that another user made (or a link to one)
    // would let that user read the logs or plant files in them.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::chmod(dir.c_str(), st.st_mode & 0700);
    }
    return true;
}

bool write_new_file(const std::filesystem::path& path, std::string_view data) {
    // Removes a link (not its target) or a left-over file of that name.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    return closed && n == static_cast<ssize_t>(data.size());
}

bool AppendFile::open(const std::filesystem::path& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return false;
    }
    // Logs hold excerpts of the user's texts: only a regular file, and only for its owner.
    struct stat st {};
    // A file that another user created (in a folder they could write to) is theirs to read.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        close();
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd_, st.st_mode & 0600);
    }
    return true;
}

void AppendFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<std::size_t> AppendFile::size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(st.st_size);
}

bool AppendFile::write(std::string_view data) {
    if (fd_ < 0) {
        return false;
    }
    // One call for the whole record; a short write (full disk) is not retried piecewise,
    // which would let another process's record land inside this one.
    ssize_t n;
    do {
        n = ::write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(data.size());
}

}  // namespace dorvella::os
