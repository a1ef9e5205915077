#pragma once

// The POSIX reading of file ownership, apart from the system call so that the rule can be
// tested for any owner and mode.

#include <sys/types.h>

#include "platform/file_trust.h"

namespace dorvella::platform {

// `mode` as lstat() reports it (type and permission bits), `owner` its uid, `user` the
// effective uid of this process.
FileOwnership ownership_from_stat(uid_t owner, mode_t mode, uid_t user);

}  // namespace dorvella::platform
