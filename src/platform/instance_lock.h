#pragma once

// The instance lock: a named lock whose prior existence tells a second launch that an instance
// of the program is already running. It is never waited on; holding it open is the signal.
//
//   Windows: the named kernel mutex CreateMutexW(nullptr, FALSE, name); error 183
//            (ERROR_ALREADY_EXISTS) when another process created it first. "Global\" names are
//            machine-wide.
//   Linux:   flock(LOCK_EX | LOCK_NB) on "<name>.lock" in the per-user runtime folder, where
//            <name> is the part of the lock name after the last backslash
//            ("Global\Dorvella_Mutex" -> Dorvella_Mutex.lock). The kernel drops the lock when
//            its holder ends, so a file left by a crashed instance never blocks the next start.

#include <memory>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

enum class LockState {
    Created,        // this process is the first: the lock is now held
    AlreadyExists,  // another holder exists (CreateMutexW's error 183)
};

class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Creates or opens the lock `name` and keeps it open until release() or destruction, also
    // when another holder already existed. Calling it again opens the lock once more (which then
    // reports AlreadyExists, since this process holds it). An error when the lock could not be
    // made at all.
    virtual Result<LockState> create(const std::string& name) = 0;

    // Closes what create() opened. Does nothing when nothing is open.
    virtual void release() = 0;
};

}  // namespace dorvella::platform
