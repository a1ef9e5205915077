/*
 * Stands in where no native drawing library exists: both calls fail at once with
 * ERROR_CODE_NOT_SUPPORTED, and the window passed in is not looked at.
 */
#include "platform/posix/native_renderer_posix.h"

#include "platform/error_codes.h"

namespace dorvella::platform {

Result<void> NoNativeRenderer::load_library() {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "load_library",
                   "No native drawing library on this system."};
}

Result<ClientSize> NoNativeRenderer::client_size(WindowId /*window*/) {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "client_size",
                   "No native drawing library on this system."};
}

}  // namespace dorvella::platform
