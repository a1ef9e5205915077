/*
 * Reads the current user's proxy settings from the registry into a UserProxy, with its texts as
 * UTF-8. A missing key or text value counts as nothing configured; other failures to open the key
 * or read a text are returned as errors.
 */
#include <windows.h>

#include <string>

#include "platform/system_proxy.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A text value of the key; empty when it is missing.
Result<std::wstring> text_value(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::wstring();
    }
    if (status != ERROR_SUCCESS) {
        return win32::last_error("RegGetValue", static_cast<DWORD>(status));
    }
    // The size is in bytes and counts the terminator: "a:80" gives 10, so 10 / 2 + 1 = 6
    // characters are allocated and 12 bytes offered to the second call.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    if (status != ERROR_SUCCESS) {
        return win32::last_error("RegGetValue", static_cast<DWORD>(status));
    }
    // Cuts the terminator and spare characters, which would otherwise count in the string's
    // length.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

}  // namespace

Result<UserProxy> user_proxy() {
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return UserProxy{};
    }
    if (opened != ERROR_SUCCESS) {
        return win32::last_error("RegOpenKeyEx", static_cast<DWORD>(opened));
    }
    UserProxy proxy;
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    const LSTATUS read =
        RegGetValueW(key, nullptr, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size);
    // A ProxyEnable that is missing or not a DWORD means disabled, not an error; the texts are
    // read either way.
    proxy.enabled = read == ERROR_SUCCESS && enabled != 0;
    Result<std::wstring> servers = text_value(key, L"ProxyServer");
    Result<std::wstring> bypass = text_value(key, L"ProxyOverride");
    // Closed before either result is checked, so the error returns below cannot leak the key.
    RegCloseKey(key);
    if (!servers) {
        return servers.error();
    }
    if (!bypass) {
        return bypass.error();
    }
    proxy.servers = win32::to_utf8(*servers);
    proxy.bypass = win32::to_utf8(*bypass);
    return proxy;
}

}  // namespace dorvella::platform
