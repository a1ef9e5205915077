#include <windows.h>

#include <vector>

#include "platform/instance_lock.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// A named kernel mutex that is never waited on: its existence is the signal.
class NamedMutexInstanceLock final : public InstanceLock {
public:
    ~NamedMutexInstanceLock() override { release(); }

    InstanceLockResult create(const std::string& name) override {
        HANDLE handle = CreateMutexW(nullptr, FALSE, win32::to_wide(name).c_str());
        DWORD error = GetLastError();
        if (!handle) {
            return InstanceLockResult{InstanceLockResult::Status::Failed,
                                      win32::last_error("CreateMutex", error)};
        }
        // Every handle stays open until release(), as the mutex lives while one is open.
        handles_.push_back(handle);
        if (error == ERROR_ALREADY_EXISTS) {
            return InstanceLockResult{InstanceLockResult::Status::AlreadyExists,
                                      win32::last_error("CreateMutex", error)};
        }
        return InstanceLockResult{InstanceLockResult::Status::Created, {}};
    }

    void release() override {
        for (HANDLE handle : handles_) {
            CloseHandle(handle);
        }
        handles_.clear();
    }

private:
    std::vector<HANDLE> handles_;
};

}  // namespace

std::unique_ptr<InstanceLock> make_instance_lock() {
    return std::make_unique<NamedMutexInstanceLock>();
}

}  // namespace dorvella::platform
