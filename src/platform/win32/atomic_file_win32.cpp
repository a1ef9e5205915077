#include "platform/atomic_file.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/atomic_file_backend.h"
#include "platform/error_codes.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// The OsError of a failed step: the step and the system's reason in the message.
OsError failure(const char* function, const std::string& what, DWORD code) {
    OsError error = win32::last_error(function, code);
    error.message = what + ": " + error.message;
    return error;
}

// For failures that come without a Win32 error code; they all carry ERROR_CODE_GEN_FAILURE.
OsError failure(const char* function, const std::string& what) {
    return OsError{ERROR_CODE_GEN_FAILURE, function, what};
}

// Temporary files are "." + file name + ".tmp-" + process id + "-" + a counter.
std::wstring temp_prefix(const std::filesystem::path& target) {
    return L"." + target.filename().wstring() + L".tmp-";
}

// Accepts only digits, one dash, digits after the prefix: "4120-7" matches, while "4120", "-7",
// "4120-" and "4-1-2" do not. The strict match keeps the cleanup from deleting a user's file that
// merely starts alike.
bool is_temp_name_of(const std::wstring& name, const std::wstring& prefix) {
    if (!name.starts_with(prefix)) {
        return false;
    }
    const std::wstring rest = name.substr(prefix.size());
    const auto dash = rest.find(L'-');
    if (dash == std::wstring::npos || dash == 0 || dash + 1 == rest.size()) {
        return false;
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i != dash && (rest[i] < L'0' || rest[i] > L'9')) {
            return false;
        }
    }
    return true;
}

// The temporary file until it has been moved into place: removed when abandoned.
class TempFile {
public:
    TempFile(win32::UniqueHandle handle, std::filesystem::path path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    ~TempFile() {
        // The handle must go first: the file is opened without sharing, so DeleteFileW would fail
        // while it is open.
        handle_.reset();
        if (!kept_) {
            DeleteFileW(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    HANDLE handle() const { return handle_.get(); }
    const std::filesystem::path& path() const { return path_; }
    void close() { handle_.reset(); }
    void keep() { kept_ = true; }

private:
    win32::UniqueHandle handle_;
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned /*new_file_mode*/) {
    // The counter keeps concurrent saves within this process apart, the process id those of
    // different processes.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    std::filesystem::path target = path;
    // Replacing the resolved file keeps the link itself; a link whose target is missing ends in an
    // error here.
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec) {
            return failure("canonical",
                           "cannot resolve link " + path.string() + ": " + ec.message());
        }
    }
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return failure("GetFileAttributes", target.string() + " is not a regular file");
    }

    // A bare file name has no parent path. The temporary file must share the target's folder so
    // that the final step is a rename within one volume.
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::wstring temp_name = temp_prefix(target) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter.fetch_add(1));
    // CREATE_NEW fails on an existing name instead of overwriting it.
    win32::UniqueHandle handle(CreateFileW((dir / temp_name).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        return failure("CreateFile", "cannot create a temporary file in " + dir.string(),
                       GetLastError());
    }
    TempFile temp(std::move(handle), dir / temp_name);

    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so content goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes 1, 1 and 0.5.
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(temp.handle(), p, chunk, &written, nullptr)) {
            return failure("WriteFile", "cannot write " + temp.path().string(), GetLastError());
        }
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(temp.handle())) {
        return failure("FlushFileBuffers", "cannot flush " + temp.path().string(), GetLastError());
    }
    // The unshared handle would block the replacement below.
    temp.close();

    // ReplaceFileW keeps the old file's attributes and security descriptor.
    BOOL replaced = FALSE;
    if (exists) {
        replaced = ReplaceFileW(target.c_str(), temp.path().c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    }
    // Reached for a new target, or when ReplaceFileW failed; this move does not carry over the old
    // file's attributes.
    if (!replaced && !MoveFileExW(temp.path().c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failure("MoveFileEx", "cannot replace " + target.string(), GetLastError());
    }
    temp.keep();
    return {};
}

namespace atomic_file_backend {

bool is_temporary_name_of(const std::filesystem::path& name, const std::filesystem::path& target) {
    return is_temp_name_of(name.wstring(), temp_prefix(target));
}

bool remove_stale(const std::filesystem::path& file) {
    std::error_code type_error;
    if (!std::filesystem::is_regular_file(file, type_error) ||
        std::filesystem::is_symlink(file, type_error)) {
        return false;
    }
    // A file still open for writing by a live save cannot be deleted; it is left alone.
    return DeleteFileW(file.c_str()) != FALSE;
}

}  // namespace atomic_file_backend

}  // namespace dorvella::platform
