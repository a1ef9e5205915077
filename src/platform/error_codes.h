#pragma once

// The Windows error codes that callers of the OS layer rely on. The Linux backend reports
// its failures with the same codes, so the logic above the OS layer has one code path.

namespace dorvella::platform {

inline constexpr int ERROR_CODE_FILE_NOT_FOUND = 2;    // no server listens on the channel
inline constexpr int ERROR_CODE_BROKEN_PIPE = 109;     // the peer closed without writing
inline constexpr int ERROR_CODE_SEM_TIMEOUT = 121;     // the server stayed busy too long
inline constexpr int ERROR_CODE_ALREADY_EXISTS = 183;  // another instance holds the lock
inline constexpr int ERROR_CODE_MORE_DATA = 234;       // a message longer than the buffer

}  // namespace dorvella::platform
