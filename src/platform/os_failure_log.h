#pragma once

// Logging an OS failure the same way everywhere. Kept apart from os_error.h because the
// logging header cannot follow <windows.h> (its ERROR macro), which the Windows backend
// includes first.

#include <source_location>
#include <string_view>

#include "platform/os_error.h"
#include "utils/logging.h"

namespace dorvella::platform {

// Logs "{what}: (code, 'function', 'message')" at ERROR in `category`, with the code and the
// failed call as fields of the record.
void log_os_failure(Logger& logger, std::string_view what, const OsError& error,
                    LogCategory category,
                    std::source_location loc = std::source_location::current());

}  // namespace dorvella::platform
