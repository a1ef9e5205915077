/*
 * Formats a failed OS call as a quoted triple and logs it behind the caller's phrase, handing on
 * the caller's source location so that the record points there, not here.
 */
#include "platform/os_error.h"

#include "platform/os_failure_log.h"

namespace dorvella::platform {

std::string to_string(const OsError& error) {
    return "(" + std::to_string(error.code) + ", '" + error.function + "', '" + error.message +
           "')";
}

void log_os_failure(Logger& logger, std::string_view what, const OsError& error,
                    LogCategory category, std::source_location loc) {
    log_error(logger, std::string(what) + ": " + to_string(error), category,
              {{"os_error_code", error.code}, {"os_function", error.function}}, {}, loc);
}

}  // namespace dorvella::platform
