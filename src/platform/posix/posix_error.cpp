/*
 * Builds the errors of the Linux backend in Windows terms, so that callers can test one set of
 * codes. posix_error() chooses a code for an errno value and lets windows_error() add the fixed
 * text; values without a counterpart keep the system's own wording.
 */
#include "platform/posix/posix_error.h"

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"

namespace dorvella::platform {

namespace {

const char* description(int code) {
    switch (code) {
        case ERROR_CODE_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_CODE_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_CODE_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_CODE_BROKEN_PIPE:
            return "The pipe has been ended.";
        case ERROR_CODE_SEM_TIMEOUT:
            return "The semaphore timeout period has expired.";
        case ERROR_CODE_ALREADY_EXISTS:
            return "Cannot create a file when that file already exists.";
        case ERROR_CODE_FILENAME_EXCED_RANGE:
            return "The filename or extension is too long.";
        case ERROR_CODE_PIPE_BUSY:
            return "All pipe instances are busy.";
        case ERROR_CODE_NO_DATA:
            return "The pipe is being closed.";
        case ERROR_CODE_MORE_DATA:
            return "More data is available.";
        case ERROR_CODE_INVALID_DATA:
            return "The data is invalid.";
        case ERROR_CODE_NOT_SUPPORTED:
            return "The request is not supported.";
        case ERROR_CODE_INVALID_WINDOW_HANDLE:
            return "Invalid window handle.";
        case ERROR_CODE_OPERATION_ABORTED:
            return "The I/O operation has been aborted because of either a thread exit or an "
                   "application request.";
        // This is the text for ERROR_CODE_GEN_FAILURE, and a code not listed above gets it too, so
        // a new code needs its own case to be described properly.
        default:
            return "A device attached to the system is not functioning.";
    }
}

}  // namespace

OsError windows_error(const char* function, int code) {
    return OsError{code, function, description(code)};
}

OsError posix_error(const char* function, int err) {
    switch (err) {
        // A Unix socket file can outlive its server; connecting then gives ECONNREFUSED, which is
        // reported like a missing file.
        case ENOENT:
        case ECONNREFUSED:
            return windows_error(function, ERROR_CODE_FILE_NOT_FOUND);
        // Where both names have the same value, a second label would be a duplicate case and not
        // compile, hence the preprocessor test.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return windows_error(function, ERROR_CODE_SEM_TIMEOUT);
        case EACCES:
        case EPERM:
            return windows_error(function, ERROR_CODE_ACCESS_DENIED);
        case ENAMETOOLONG:
            return windows_error(function, ERROR_CODE_FILENAME_EXCED_RANGE);
        case EPIPE:
        case ECONNRESET:
            return windows_error(function, ERROR_CODE_NO_DATA);
        default:
            return OsError{ERROR_CODE_GEN_FAILURE, function, std::strerror(err)};
    }
}

}  // namespace dorvella::platform
