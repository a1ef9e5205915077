#pragma once

// Helpers of the Windows backend: UTF-8 <-> UTF-16 and GetLastError() as an OsError.

#include <windows.h>

#include <string>

#include "platform/os_error.h"

namespace dorvella::platform::win32 {

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

// The system's description of the error `code` in UTF-8, without the trailing line break;
// empty when the system has none.
std::string system_message(DWORD code);

// The OsError for `code` raised by `function`, with the system's message text.
OsError last_error(const char* function, DWORD code);

}  // namespace dorvella::platform::win32
