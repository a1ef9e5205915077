#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/os_support.h"

namespace dorvella::os {

// GetModuleFileNameW rather than the C runtime's _get_wpgmptr, which the msvcrt.dll that
// mingw-w64 links against does not export.
std::optional<std::filesystem::path> executable_path() {
    constexpr DWORD LONGEST_PATH = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < size) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (size >= LONGEST_PATH) {
            return std::nullopt;
        }
        path.resize(size * 2);
    }
}

std::optional<std::filesystem::path> home_dir() {
    if (const wchar_t* home = _wgetenv(L"USERPROFILE"); home && *home) {
        return std::filesystem::path(home);
    }
    if (const wchar_t* home = _wgetenv(L"HOME"); home && *home) {
        return std::filesystem::path(home);
    }
    return std::nullopt;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

bool stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void ignore_broken_pipe() {}

bool create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec && std::filesystem::is_directory(dir, ec);
}

bool write_new_file(const std::filesystem::path& path, std::string_view data) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
        return false;
    }
    int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return false;
    }
    int n = _write(fd, data.data(), static_cast<unsigned>(data.size()));
    const bool closed = _close(fd) == 0;
    return closed && n == static_cast<int>(data.size());
}

AppendFile::~AppendFile() {
    close();
}

// Opened with FILE_APPEND_DATA and without FILE_WRITE_DATA: Windows then puts every write at
// the end of the file as one step, so records of several processes (the running instance and
// a second launch) never overwrite each other. The C runtime's _O_APPEND only moves to the end
// before each write, and another process's record written in between is overwritten. Sharing
// delete lets a process rotate the file while another one has it open.
bool AppendFile::open(const std::filesystem::path& path) {
    close();
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(file);
        return false;
    }
    return true;
}

void AppendFile::close() {
    if (fd_ >= 0) {
        _close(fd_);
        fd_ = -1;
    }
}

std::optional<std::size_t> AppendFile::size() const {
    struct _stat64 st {};
    if (fd_ < 0 || _fstat64(fd_, &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(st.st_size);
}

bool AppendFile::write(std::string_view data) {
    if (fd_ < 0) {
        return false;
    }
    int n = _write(fd_, data.data(), static_cast<unsigned>(data.size()));
    return n == static_cast<int>(data.size());
}

}  // namespace dorvella::os
