#include "platform/win32/instance_lock_win32.h"

#include "platform/win32/win32_error.h"

namespace dorvella::platform {

// A named kernel mutex that is never waited on: its existence is the signal.
Result<LockState> NamedMutexInstanceLock::create(const std::string& name) {
    win32::UniqueHandle handle(CreateMutexW(nullptr, FALSE, win32::to_wide(name).c_str()));
    DWORD error = GetLastError();
    if (!handle) {
        return win32::last_error("CreateMutex", error);
    }
    handles_.push_back(std::move(handle));
    return error == ERROR_ALREADY_EXISTS ? LockState::AlreadyExists : LockState::Created;
}

void NamedMutexInstanceLock::release() {
    handles_.clear();
}

}  // namespace dorvella::platform
