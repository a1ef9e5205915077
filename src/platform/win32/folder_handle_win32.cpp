#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/atomic_file.h"
#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "platform/folder_handle.h"
#include "platform/win32/file_trust_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

OsError refused(const char* function, const std::string& message) {
    return OsError{ERROR_CODE_ACCESS_DENIED, function, message};
}

OsError open_failure(const char* function, const std::string& what, DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return OsError{ERROR_CODE_FILE_NOT_FOUND, function,
                       what + ": " + win32::system_message(ERROR_FILE_NOT_FOUND)};
    }
    OsError error = win32::last_error(function, code);
    error.message = what + ": " + error.message;
    return error;
}

// The path the system gives for an open handle ("\\?\C:\...").
std::wstring final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

struct FolderHandle::Impl {
    win32::UniqueHandle handle;
    std::filesystem::path path;
    std::wstring final_path;  // of the held folder; a parent rename is refused while it is held
};

FolderHandle::FolderHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderHandle::FolderHandle(FolderHandle&& other) noexcept = default;
FolderHandle::~FolderHandle() = default;

Result<FolderHandle> FolderHandle::open(const std::filesystem::path& dir) {
    const std::string name = dir.string();
    // No FILE_SHARE_DELETE: while the program holds the folder nobody can rename or remove it.
    win32::UniqueHandle handle(CreateFileW(
        dir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return open_failure("CreateFile", "cannot open " + name, GetLastError());
    }
    Result<FileOwnership> ownership = handle_ownership(handle.get());
    if (!ownership) {
        return ownership.error();
    }
    if (auto why = distrust_reason(*ownership)) {
        return refused("GetSecurityInfo", name + " is not used: " + *why);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return refused("GetFileInformationByHandle", name + " is not used: it is not a folder");
    }
    auto impl = std::make_unique<Impl>();
    impl->final_path = final_path(handle.get());
    if (impl->final_path.empty()) {
        return win32::last_error("GetFinalPathNameByHandle", GetLastError());
    }
    impl->handle = std::move(handle);
    impl->path = dir;
    return FolderHandle(std::move(impl));
}

Result<std::string> FolderHandle::read_file(const std::string& name, std::size_t max_bytes) const {
    const std::string shown = (impl_->path / name).string();
    if (!plain_name(name)) {
        return OsError{ERROR_CODE_INVALID_PARAMETER, "CreateFile", "not a file name: " + name};
    }
    const std::wstring full = impl_->final_path + L"\\" + win32::to_wide(name);
    win32::UniqueHandle file(CreateFileW(
        full.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return open_failure("CreateFile", "cannot open " + shown, GetLastError());
    }
    Result<FileOwnership> ownership = handle_ownership(file.get());
    if (!ownership) {
        return ownership.error();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return win32::last_error("GetFileInformationByHandle", GetLastError());
    }
    if (ownership->is_link) {
        return refused("CreateFile", shown + " is not used: it is a symbolic link");
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK) {
        return refused("GetFileInformationByHandle",
                       shown + " is not used: it is not a regular file");
    }
    if (auto why = distrust_reason(*ownership)) {
        return refused("GetSecurityInfo", shown + " is not used: " + *why);
    }
    // The file opened is the one in the held folder.
    const std::wstring opened = final_path(file.get());
    const std::wstring::size_type slash = opened.find_last_of(L'\\');
    if (slash == std::wstring::npos || !same_path(opened.substr(0, slash), impl_->final_path)) {
        return refused("GetFinalPathNameByHandle",
                       shown + " is not used: it is not in the settings folder");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return win32::last_error("GetFileSizeEx", GetLastError());
    }
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        return OsError{ERROR_CODE_INVALID_DATA, "GetFileSizeEx",
                       shown + " is too large (" + std::to_string(size.QuadPart) +
                           " bytes, at most " + std::to_string(max_bytes) + ")"};
    }
    std::string content;
    char buffer[8192];
    while (true) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            return win32::last_error("ReadFile", GetLastError());
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
        if (content.size() > max_bytes) {
            return OsError{ERROR_CODE_INVALID_DATA, "ReadFile", shown + " grew while it was read"};
        }
    }
    return content;
}

Result<void> FolderHandle::replace_file(const std::string& name, std::string_view content,
                                        unsigned new_file_mode) const {
    const std::string shown = (impl_->path / name).string();
    if (!plain_name(name)) {
        return OsError{ERROR_CODE_INVALID_PARAMETER, "MoveFileEx", "not a file name: " + name};
    }
    const std::wstring full = impl_->final_path + L"\\" + win32::to_wide(name);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return refused("GetFileAttributes", shown + " is not replaced: it is not a regular file");
    }
    // The folder cannot be renamed while it is held, so its final path stays its own.
    return write_file_atomically(std::filesystem::path(full), content, new_file_mode);
}

}  // namespace dorvella::platform
