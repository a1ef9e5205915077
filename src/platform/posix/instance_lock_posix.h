#pragma once

// The Linux instance lock: flock() on "<stem>.lock" in the per-user runtime folder (see
// instance_lock.h).

#include <vector>

#include "platform/instance_lock.h"
#include "platform/posix/unique_fd.h"

namespace dorvella::platform {

class FlockInstanceLock final : public InstanceLock {
public:
    Result<LockState> create(const std::string& name) override;
    void release() override;

private:
    // Like further CreateMutex handles, every descriptor stays open until release(), so the
    // one that holds the lock keeps holding it.
    std::vector<UniqueFd> fds_;
};

}  // namespace dorvella::platform
