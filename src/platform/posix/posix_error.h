#pragma once

// Maps errno values of the Linux backend onto the Windows error codes that callers of the OS
// layer rely on (see error_codes.h).

#include "platform/error_codes.h"
#include "platform/os_error.h"

namespace dorvella::platform {

// The OsError for `err` raised by `function`: ENOENT and ECONNREFUSED (no server) give 2,
// EAGAIN (a time-out) 121, EACCES and EPERM 5, ENAMETOOLONG 206, EPIPE and ECONNRESET 232;
// anything else 31 with the system's own description.
OsError posix_error(const char* function, int err);

// An OsError with a code and description of its own, for failures that have no errno.
OsError windows_error(const char* function, int code);

}  // namespace dorvella::platform
