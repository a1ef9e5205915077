#include "platform/os_error.h"

namespace dorvella::platform {

std::string to_string(const OsError& error) {
    return "(" + std::to_string(error.code) + ", '" + error.function + "', '" + error.message +
           "')";
}

}  // namespace dorvella::platform
