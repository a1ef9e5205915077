#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"

namespace dorvella::platform {

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

AtomicWriteResult failure(std::string what, int err) {
    return AtomicWriteResult{false, what + ": " + errno_text(err)};
}

bool write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the folder entry of the rename; failures are not fatal (some file systems refuse).
void sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

AtomicWriteResult write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                        unsigned new_file_mode) {
    // Through a symbolic link (or a chain of them) the file it names is replaced, also when
    // that file does not exist yet; the link stays.
    std::filesystem::path target = path;
    struct stat st {};
    for (int hops = 0; ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec || hops >= 40) {
            return AtomicWriteResult{false, "cannot resolve link " + path.string() +
                                                (ec ? ": " + ec.message() : ": too many levels")};
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }

    mode_t mode = static_cast<mode_t>(new_file_mode & 07777);
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return AtomicWriteResult{false, target.string() + " is not a regular file"};
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failure("cannot inspect " + target.string(), errno);
    }

    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot create a temporary file in " + dir.string(), errno);
    }

    auto abandon = [&](std::string what) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(std::move(what), err);
    };
    if (!write_all(fd, content)) {
        return abandon("cannot write " + temp);
    }
    if (::fchmod(fd, mode) != 0) {
        return abandon("cannot set the mode of " + temp);
    }
    if (::fsync(fd) != 0) {
        return abandon("cannot flush " + temp);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failure("cannot close " + temp, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failure("cannot replace " + target.string(), err);
    }
    sync_dir(dir);
    return AtomicWriteResult{true, {}};
}

}  // namespace dorvella::platform
