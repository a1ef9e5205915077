#pragma once

// The few operating-system services the logging needs. It sits below the OS layer (which logs
// through it), so it carries its own small per-OS implementation, chosen by the build.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

namespace dorvella::os {

// Full path of the running executable; nothing when it cannot be determined.
std::optional<std::filesystem::path> executable_path();

// The user's home folder (HOME, or USERPROFILE on Windows).
std::optional<std::filesystem::path> home_dir();

// Thread-safe conversion to local calendar time.
std::tm local_time(std::time_t t);

bool stdout_is_terminal();

// Writing to a closed pipe must not end the process: a log sink drops the record instead.
void ignore_broken_pipe();

// Creates `dir` (and missing parents) and makes it private to the user: the folder itself is
// created with mode 0700, and an existing one of the user's own is narrowed to 0700 (POSIX;
// on Windows the folder keeps the permissions it inherits). False when it cannot be created.
bool create_private_dir(const std::filesystem::path& dir);

// Writes `data` into a new file at `path`, created owner-only; never through a symbolic link
// and never over an existing file (a link or file of that name is removed first, the link
// itself and not what it points to). False on any failure.
bool write_new_file(const std::filesystem::path& path, std::string_view data);

// A file opened for appending; it is created owner-only (0600), is never opened through a
// symbolic link, and a file of the user's own with wider permissions is narrowed to 0600. Each
// write goes to the end of the file in one system call, so records from several processes never
// interleave inside a line.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool open(const std::filesystem::path& path);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // Current size of the file on disk (including other writers' data); nothing on failure.
    std::optional<std::size_t> size() const;
    bool write(std::string_view data);

private:
    int fd_ = -1;
};

}  // namespace dorvella::os
