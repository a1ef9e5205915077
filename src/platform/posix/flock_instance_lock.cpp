#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error_codes.h"
#include "platform/instance_lock.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/runtime_names.h"

namespace dorvella::platform {

namespace {

// flock() on "<stem>.lock" in the runtime folder. The descriptor is close-on-exec, so programs
// started by the instance (a browser, say) never inherit the lock.
class FlockInstanceLock final : public InstanceLock {
public:
    ~FlockInstanceLock() override { release(); }

    InstanceLockResult create(const std::string& name) override {
        auto folder = runtime_folder(std::nullopt);
        if (!folder) {
            return failed(windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND));
        }
        auto path = *folder / (runtime_stem(name) + ".lock");
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return failed(posix_error("open", errno));
        }
        InstanceLockResult result;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            result.status = InstanceLockResult::Status::Created;
        } else if (errno == EWOULDBLOCK) {
            result.status = InstanceLockResult::Status::AlreadyExists;
            result.error = windows_error("flock", ERROR_CODE_ALREADY_EXISTS);
        } else {
            OsError error = posix_error("flock", errno);
            ::close(fd);
            return failed(error);
        }
        // Like further CreateMutex handles, every descriptor stays open until release(), so the
        // one that holds the lock keeps holding it.
        fds_.push_back(fd);
        return result;
    }

    void release() override {
        for (int fd : fds_) {
            ::close(fd);
        }
        fds_.clear();
    }

private:
    static InstanceLockResult failed(OsError error) {
        return InstanceLockResult{InstanceLockResult::Status::Failed, std::move(error)};
    }

    std::vector<int> fds_;
};

}  // namespace

std::unique_ptr<InstanceLock> make_instance_lock() {
    return std::make_unique<FlockInstanceLock>();
}

}  // namespace dorvella::platform
