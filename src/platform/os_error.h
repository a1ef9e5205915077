#pragma once

// A failed OS call, described the way the Windows API reports it: the error code (the Linux
// backend maps its failures onto the same codes, see error_codes.h), the call that failed and
// the system's description.

#include <string>

namespace dorvella::platform {

struct OsError {
    int code = 0;
    std::string function;  // "CreateNamedPipe", "ReadFile", "connect", ...
    std::string message;   // "The pipe has been ended."
};

// "(109, 'ReadFile', 'The pipe has been ended.')"
std::string to_string(const OsError& error);

}  // namespace dorvella::platform
