#include "platform/error_codes.h"
#include "platform/system_proxy.h"

namespace dorvella::platform {

Result<UserProxy> user_proxy() {
    // Nothing to read: the environment's proxy is followed by libcurl itself.
    return OsError{ERROR_CODE_NOT_SUPPORTED, "user_proxy",
                   "no proxy setting of the OS on this system; the environment's is used"};
}

}  // namespace dorvella::platform
