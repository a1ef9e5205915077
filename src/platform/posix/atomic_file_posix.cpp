/*
 * Replaces a file's content so that a reader finds either the old bytes or the new ones under its
 * name. write_file_atomically follows links to the real target, fills a temporary file in the
 * target's own folder, flushes it and renames it over the target. TempFile owns the temporary file
 * meanwhile, so each early error return removes it. A crash can still leave one behind; the
 * backend functions at the end recognize such leftovers by name and delete them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/atomic_file_backend.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace dorvella::platform {

namespace {

// The OsError of a failed step: the step and the system's reason in the message.
OsError failure(const char* function, const std::string& what, int err) {
    OsError error = posix_error(function, err);
    error.message = what + ": " + std::generic_category().message(err);
    return error;
}

// For refusals where no errno describes the problem, such as a target that is a folder; the code
// is then the generic failure.
OsError failure(const char* function, const std::string& what) {
    OsError error = windows_error(function, ERROR_CODE_GEN_FAILURE);
    error.message = what;
    return error;
}

bool write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write() may take fewer bytes than asked, so the loop advances by what was accepted until
        // nothing is left. Empty content makes no call and succeeds.
        ssize_t n = retry_on_eintr([&] { return ::write(fd, p, left); });
        if (n < 0) {
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Temporary files are "." + file name + ".tmp-" + six characters of mkostemp.
std::string temp_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

bool is_temp_name_of(const std::string& name, const std::string& prefix) {
    // For the target "a.json" the prefix ".a.json.tmp-" has 12 characters, so a matching name has
    // exactly 18, the last six ASCII letters or digits.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Flushes the folder entry of the rename; failures are not fatal (some file systems refuse).
void sync_dir(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// The temporary file until it has been renamed into place: removed when abandoned.
class TempFile {
public:
    TempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    ~TempFile() {
        // Also runs after an explicit close(). Until keep() is called the name is unlinked, so
        // keep() belongs after a successful rename.
        fd_.reset();
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    int close() { return fd_.close(); }
    void keep() { kept_ = true; }

private:
    UniqueFd fd_;
    std::string path_;
    bool kept_ = false;
};

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned new_file_mode) {
    // Through a symbolic link (or a chain of them) the file it names is replaced, also when
    // that file does not exist yet; the link stays.
    std::filesystem::path target = path;
    struct stat st {};
    // The loop ends at the first name that is not a link or that lstat() cannot inspect. A
    // dangling link thus ends at its missing destination, which is then created. Forty links are
    // followed; a forty-first, as in a cycle, is an error.
    for (int hops = 0; ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec || hops >= 40) {
            return failure("readlink", "cannot resolve link " + path.string() +
                                           (ec ? ": " + ec.message() : ": too many levels"));
        }
        // A relative link counts from the folder that holds it: /a/link pointing to b/c becomes
        // /a/b/c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }

    mode_t mode = static_cast<mode_t>(new_file_mode & 07777);
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return failure("stat", target.string() + " is not a regular file");
        }
        // An existing file keeps its permission bits; new_file_mode applies just to a file that is
        // created here.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failure("stat", "cannot inspect " + target.string(), errno);
    }

    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        // A bare file name has an empty parent path, which sync_dir could not open.
        dir = ".";
    }
    // The temporary file shares the target's folder because rename() cannot cross file systems.
    // mkostemp overwrites the six X in place, so temp_path holds the real name afterwards.
    std::string temp_path = (dir / temp_prefix(target)).string() + "XXXXXX";
    UniqueFd fd(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (!fd) {
        return failure("mkostemp", "cannot create a temporary file in " + dir.string(), errno);
    }
    TempFile temp(std::move(fd), temp_path);

    if (!write_all(temp.fd(), content)) {
        return failure("write", "cannot write " + temp.path(), errno);
    }
    // mkostemp creates the file with mode 0600, so the content stays private to the user while it
    // is written. fchmod ignores the umask, and it follows the writes because writing can clear
    // set-user-ID and set-group-ID bits.
    if (::fchmod(temp.fd(), mode) != 0) {
        return failure("fchmod", "cannot set the mode of " + temp.path(), errno);
    }
    // Flushed before the rename; otherwise a power loss could leave the new name on a file whose
    // data never reached the disk.
    if (::fsync(temp.fd()) != 0) {
        return failure("fsync", "cannot flush " + temp.path(), errno);
    }
    if (temp.close() != 0) {
        return failure("close", "cannot close " + temp.path(), errno);
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        return failure("rename", "cannot replace " + target.string(), errno);
    }
    temp.keep();
    sync_dir(dir);
    return {};
}

namespace atomic_file_backend {

// `name` is compared as a whole, so it must be a bare file name without its folder.
bool is_temporary_name_of(const std::filesystem::path& name, const std::filesystem::path& target) {
    return is_temp_name_of(name.string(), temp_prefix(target));
}

bool remove_stale(const std::filesystem::path& file) {
    struct stat st {};
    // lstat() looks at the entry itself, so a link is left alone, as is a file of another user.
    // False also means that the file was already gone.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    return ::unlink(file.c_str()) == 0;
}

}  // namespace atomic_file_backend

}  // namespace dorvella::platform
