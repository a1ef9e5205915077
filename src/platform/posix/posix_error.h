#pragma once

// Maps errno values of the Linux backend onto the Windows error codes that callers of the OS
// layer rely on (see error_codes.h).

#include "platform/os_error.h"

namespace dorvella::platform {

// Windows error codes used only by the Linux backend's own reports.
inline constexpr int ERROR_CODE_PATH_NOT_FOUND = 3;
inline constexpr int ERROR_CODE_ACCESS_DENIED = 5;
inline constexpr int ERROR_CODE_GEN_FAILURE = 31;
inline constexpr int ERROR_CODE_FILENAME_EXCED_RANGE = 206;
inline constexpr int ERROR_CODE_PIPE_BUSY = 231;
inline constexpr int ERROR_CODE_NO_DATA = 232;

// The OsError for `err` raised by `function`: ENOENT and ECONNREFUSED (no server) give 2,
// EAGAIN (a time-out) 121, EACCES and EPERM 5, ENAMETOOLONG 206, EPIPE and ECONNRESET 232;
// anything else 31 with the system's own description.
OsError posix_error(const char* function, int err);

// An OsError with a code and description of its own, for failures that have no errno.
OsError windows_error(const char* function, int code);

}  // namespace dorvella::platform
