#include <windows.h>

#include <string>

#include "platform/paths.h"

namespace dorvella::platform {

std::optional<std::filesystem::path> user_data_dir() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer)) {
        return std::nullopt;
    }
    return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::filesystem::path> user_runtime_dir() {
    return std::nullopt;
}

}  // namespace dorvella::platform
