#include "platform/win32/quit_signals_win32.h"

#include "platform/error_codes.h"

namespace dorvella::platform {

Result<int> NoQuitSignals::install() {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "install",
                   "Quit signals are not delivered to this program on Windows."};
}

}  // namespace dorvella::platform
