#pragma once

// The Windows error codes the OS layer reports. Callers rely on the first group; the Linux
// backend reports its failures with the same codes, so the logic above the OS layer has one
// code path. No other code space (errno values, X protocol error numbers) is put into
// OsError::code.

namespace dorvella::platform {

// Relied on by callers.
inline constexpr int ERROR_CODE_FILE_NOT_FOUND = 2;    // no server listens on the channel
inline constexpr int ERROR_CODE_BROKEN_PIPE = 109;     // the peer closed without writing
inline constexpr int ERROR_CODE_SEM_TIMEOUT = 121;     // the server stayed busy too long
inline constexpr int ERROR_CODE_ALREADY_EXISTS = 183;  // another instance holds the lock
inline constexpr int ERROR_CODE_MORE_DATA = 234;       // a message longer than the buffer
// An input method composes the keys typing would send (Linux): paste instead.
inline constexpr int ERROR_CODE_INVALID_STATE = 5023;

// Further codes of the backends' own reports.
inline constexpr int ERROR_CODE_PATH_NOT_FOUND = 3;
inline constexpr int ERROR_CODE_ACCESS_DENIED = 5;
inline constexpr int ERROR_CODE_INVALID_DATA = 13;  // a protected blob that does not open
inline constexpr int ERROR_CODE_GEN_FAILURE = 31;   // anything without a closer code
inline constexpr int ERROR_CODE_NOT_SUPPORTED = 50;
inline constexpr int ERROR_CODE_INVALID_PARAMETER = 87;
inline constexpr int ERROR_CODE_MOD_NOT_FOUND = 126;   // a library that is not there
inline constexpr int ERROR_CODE_PROC_NOT_FOUND = 127;  // a library without that function
inline constexpr int ERROR_CODE_BUSY = 170;            // the resource is in use by a running call
inline constexpr int ERROR_CODE_FILENAME_EXCED_RANGE = 206;
inline constexpr int ERROR_CODE_PIPE_BUSY = 231;
inline constexpr int ERROR_CODE_NO_DATA = 232;
inline constexpr int ERROR_CODE_OPERATION_ABORTED = 995;  // a wait ended by interrupt()
inline constexpr int ERROR_CODE_INVALID_WINDOW_HANDLE = 1400;

}  // namespace dorvella::platform
