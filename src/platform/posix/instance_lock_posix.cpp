/*
 * Takes a named lock for the running instance by a non-blocking flock() on a file that is created
 * when missing and left in place on release.
 */
#include "platform/posix/instance_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/runtime_names.h"

namespace dorvella::platform {

// The descriptor is close-on-exec, so programs started by the instance (a browser, say) never
// inherit the lock.
Result<LockState> FlockInstanceLock::create(const std::string& name) {
    auto folder = runtime_folder(std::nullopt);
    if (!folder) {
        return folder.error();
    }
    auto path = *folder / (runtime_stem(name) + ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return posix_error("open", errno);
    }
    LockState state = LockState::Created;
    // Each call opens the file anew, and flock() treats such descriptors as separate holders, so a
    // second create() for a held name gives AlreadyExists even within one object.
    if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) {
            return posix_error("flock", errno);
        }
        state = LockState::AlreadyExists;
    }
    fds_.push_back(std::move(fd));
    return state;
}

void FlockInstanceLock::release() {
    fds_.clear();
}

}  // namespace dorvella::platform
