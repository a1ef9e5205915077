#pragma once

// A trusted folder held open by its handle, whose files are then read and replaced through
// that handle and never again by the folder's path: renaming the folder (or a folder above it)
// after it was opened, and putting another in its place, never brings the other folder's files
// in. Every read checks the file itself again, on the opened file.
//
//   POSIX:   open(O_DIRECTORY | O_NOFOLLOW), then openat(O_NOFOLLOW) and fstat for each read;
//            replacements are a temporary file made with openat and renameat in the folder.
//   Windows: the folder's handle is opened without delete sharing (so the folder cannot be
//            renamed or removed while the program holds it) and not through a reparse point;
//            each file is opened by the folder's final path, not through a reparse point, and
//            its owner, DACL and final path (inside the held folder) are checked on its handle.
//
// The folder and the files must be the user's own and writable by nobody else (file_trust.h);
// a file that is not is refused with ERROR_CODE_ACCESS_DENIED and a message saying why.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorvella::platform {

class FolderHandle {
public:
    // Opens `dir` itself (not a link) and checks it. ERROR_CODE_FILE_NOT_FOUND when there is
    // no such folder, ERROR_CODE_ACCESS_DENIED when it is not trusted.
    static Result<FolderHandle> open(const std::filesystem::path& dir);

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) = delete;
    ~FolderHandle();

    // The content of the file `name` in the folder. ERROR_CODE_FILE_NOT_FOUND when there is
    // none; ERROR_CODE_ACCESS_DENIED when it is a link, not a regular file, another user's or
    // writable by others; ERROR_CODE_INVALID_DATA when it is larger than `max_bytes`.
    Result<std::string> read_file(const std::string& name, std::size_t max_bytes) const;

    // Replaces the content of `name` atomically (temporary file in the folder, flushed,
    // renamed over it; its permission bits kept, `new_file_mode` for a new file on POSIX). On
    // failure the file is as it was and no temporary file remains. A link in its place is
    // refused.
    Result<void> replace_file(const std::string& name, std::string_view content,
                              unsigned new_file_mode = 0600) const;

private:
    struct Impl;
    explicit FolderHandle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorvella::platform
