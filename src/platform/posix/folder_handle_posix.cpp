/*
 * Reads and replaces files inside one folder that has been checked for ownership and is then held
 * open. FolderHandle::open inspects the folder through its descriptor, and read_file and
 * replace_file name files relative to that descriptor, so renaming or swapping the folder's path
 * later does not redirect them. Both accept plain file names and refuse links. Replacing goes
 * through a temporary file and a rename, as in write_file_atomically.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "platform/folder_handle.h"
#include "platform/posix/file_trust_posix.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace dorvella::platform {

namespace {

OsError failure(const char* function, const std::string& what, int err) {
    OsError error = posix_error(function, err);
    error.message = what + ": " + std::generic_category().message(err);
    return error;
}

// For a file or folder that could be inspected but is not acceptable, so there is no errno to
// report.
OsError refused(const char* function, const std::string& message) {
    return OsError{ERROR_CODE_ACCESS_DENIED, function, message};
}

bool write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // A short write is normal; the loop continues with the rest.
        const ssize_t n = retry_on_eintr([&] { return ::write(fd, p, left); });
        if (n < 0) {
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// "." + name + ".tmp-" + six letters and digits, the naming remove_stale_temporary_files knows.
std::string temporary_name(const std::string& name) {
    static constexpr char ALPHABET[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so concurrent calls need no lock. Names may still collide, which
    // the exclusive create in replace_file detects.
    thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive: the array holds 62 characters and a terminating zero, so sizeof
    // is 63 and the last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
    std::string out = "." + name + ".tmp-";
    for (int i = 0; i < 6; ++i) {
        out += ALPHABET[pick(random)];
    }
    return out;
}

// Keeps access inside the folder: openat() would follow "../x" out of it and would ignore the
// folder altogether for an absolute path.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

struct FolderHandle::Impl {
    UniqueFd fd;
    // Used for messages; file access goes through fd.
    std::filesystem::path path;
};

FolderHandle::FolderHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving leaves the source without an Impl, so it must not be used for reading or replacing
// afterwards.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept = default;
FolderHandle::~FolderHandle() = default;

Result<FolderHandle> FolderHandle::open(const std::filesystem::path& dir) {
    const std::string name = dir.string();
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) {
            return refused("open", name + " is not used: it is a symbolic link");
        }
        if (err == ENOTDIR) {
            return refused("open", name + " is not used: it is not a folder");
        }
        return failure("open", "cannot open " + name, err);
    }
    // The open descriptor is inspected, not the path, so the folder that is checked is the one
    // that is kept.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failure("fstat", "cannot inspect " + name, errno);
    }
    if (auto why = distrust_reason(ownership_from_stat(st.st_uid, st.st_mode, ::geteuid()))) {
        return refused("fstat", name + " is not used: " + *why);
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = std::move(fd);
    impl->path = dir;
    return FolderHandle(std::move(impl));
}

Result<std::string> FolderHandle::read_file(const std::string& name, std::size_t max_bytes) const {
    const std::string shown = (impl_->path / name).string();
    if (!plain_name(name)) {
        return OsError{ERROR_CODE_INVALID_PARAMETER, "openat", "not a file name: " + name};
    }
    // O_NONBLOCK: a FIFO put in the file's place must not hold the read up.
    UniqueFd fd(::openat(impl_->fd.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) {
            return refused("openat", shown + " is not used: it is a symbolic link");
        }
        return failure("openat", "cannot open " + shown, err);
    }
    struct stat st {};
    // Again by descriptor: type, owner and size belong to the very file that is read below, even
    // if its name is given to another one meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        return failure("fstat", "cannot inspect " + shown, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return refused("fstat", shown + " is not used: it is not a regular file");
    }
    if (auto why = distrust_reason(ownership_from_stat(st.st_uid, st.st_mode, ::geteuid()))) {
        return refused("fstat", shown + " is not used: " + *why);
    }
    // The limit is inclusive: with max_bytes 100 a file of 100 bytes is read and one of 101 is
    // refused before any reading.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        return OsError{ERROR_CODE_INVALID_DATA, "fstat",
                       shown + " is too large (" + std::to_string(st.st_size) + " bytes, at most " +
                           std::to_string(max_bytes) + ")"};
    }
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) {
            return failure("read", "cannot read " + shown, errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        // The size seen by fstat() can be outdated by now, so the limit is checked again after
        // each block; memory use exceeds it by at most one buffer.
        if (content.size() > max_bytes) {
            return OsError{ERROR_CODE_INVALID_DATA, "read", shown + " grew while it was read"};
        }
    }
    return content;
}

Result<void> FolderHandle::replace_file(const std::string& name, std::string_view content,
                                        unsigned new_file_mode) const {
    const int dir = impl_->fd.get();
    const std::string shown = (impl_->path / name).string();
    if (!plain_name(name)) {
        return OsError{ERROR_CODE_INVALID_PARAMETER, "renameat", "not a file name: " + name};
    }
    mode_t mode = static_cast<mode_t>(new_file_mode & 07777);
    struct stat st {};
    // A link is not followed here, unlike in write_file_atomically: it fails the regular-file test
    // and is refused.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return refused("fstatat", shown + " is not replaced: it is not a regular file");
        }
        // The permission bits of the file being replaced win over new_file_mode.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failure("fstatat", "cannot inspect " + shown, errno);
    }

    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temporary_name(name);
        // O_EXCL makes the call fail if the name exists in any form, links included, so a foreign
        // file is not opened. A taken name leads to another random one, up to 100 times; other
        // errors end the attempt at once.
        fd.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
        if (!fd && errno != EEXIST) {
            return failure("openat", "cannot create a temporary file in " + impl_->path.string(),
                           errno);
        }
    }
    if (!fd) {
        return failure("openat", "cannot create a temporary file in " + impl_->path.string(),
                       EEXIST);
    }
    // Each failure from here on must pass through this, or the temporary file stays behind. The
    // error is built before the call, so the cleanup cannot change the errno it reports.
    auto abandon = [&](OsError error) {
        fd.reset();
        ::unlinkat(dir, temp.c_str(), 0);
        return error;
    };
    if (!write_all(fd.get(), content)) {
        return abandon(failure("write", "cannot write " + temp, errno));
    }
    // Set on the descriptor after the content is written: the file stays at mode 0600 until then,
    // and the umask has no effect.
    if (::fchmod(fd.get(), mode) != 0) {
        return abandon(failure("fchmod", "cannot set the mode of " + temp, errno));
    }
    // The data must be on disk before the rename makes it visible under the final name.
    if (::fsync(fd.get()) != 0) {
        return abandon(failure("fsync", "cannot flush " + temp, errno));
    }
    if (fd.close() != 0) {
        return abandon(failure("close", "cannot close " + temp, errno));
    }
    // Both names are relative to the held folder, so the swap happens within it and on one file
    // system; readers see the old file or the complete new one.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        return abandon(failure("renameat", "cannot replace " + shown, errno));
    }
    ::fsync(dir);  // the folder entry; some file systems refuse, which is not fatal
    return {};
}

}  // namespace dorvella::platform
