#include "platform/win32/selection_reader_win32.h"

#include "platform/error_codes.h"

namespace dorvella::platform {

Result<std::optional<std::string>> Win32SelectionReader::read(
    WindowId /*foreground*/, std::chrono::milliseconds /*timeout*/) {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "SelectionReader",
                   "The selection is read through the clipboard on Windows"};
}

}  // namespace dorvella::platform
