#pragma once

// The Windows instance lock: a named kernel mutex (see instance_lock.h).

#include <vector>

#include "platform/instance_lock.h"
#include "platform/win32/unique_handle.h"

namespace dorvella::platform {

class NamedMutexInstanceLock final : public InstanceLock {
public:
    Result<LockState> create(const std::string& name) override;
    void release() override;

private:
    // Every handle stays open until release(), as the mutex lives while one is open.
    std::vector<win32::UniqueHandle> handles_;
};

}  // namespace dorvella::platform
