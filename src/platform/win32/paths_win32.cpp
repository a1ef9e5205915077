/*
 * Builds the user's data, settings, state and log directories from APPDATA and LOCALAPPDATA,
 * handing a failed lookup on to the caller; no directory is created here.
 */
#include <windows.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

Result<std::filesystem::path> environment_dir(const wchar_t* variable) {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(variable, buffer, static_cast<DWORD>(std::size(buffer)));
    // On success n leaves out the terminator, but when the buffer is too small it is the size
    // needed, so n >= 1040 means no usable text. An unset or empty variable gives 0. Each of these
    // cases is reported as ERROR_ENVVAR_NOT_FOUND.
    if (n == 0 || n >= std::size(buffer)) {
        return win32::last_error("GetEnvironmentVariable", ERROR_ENVVAR_NOT_FOUND);
    }
    return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace

Result<std::filesystem::path> user_data_dir() {
    return environment_dir(L"APPDATA");
}

Result<std::filesystem::path> user_settings_dir() {
    Result<std::filesystem::path> base = environment_dir(L"APPDATA");
    if (!base) {
        return base;
    }
    return *base / L"Dorvella";
}

Result<std::filesystem::path> user_state_dir() {
    Result<std::filesystem::path> base = environment_dir(L"LOCALAPPDATA");
    if (!base) {
        return base;
    }
    return *base / L"Dorvella";
}

Result<std::filesystem::path> user_log_dir() {
    Result<std::filesystem::path> base = environment_dir(L"LOCALAPPDATA");
    if (!base) {
        return base;
    }
    return *base / L"Dorvella" / L"log";
}

Result<std::filesystem::path> user_runtime_dir() {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "user_runtime_dir", "The request is not supported."};
}

}  // namespace dorvella::platform
