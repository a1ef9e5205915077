/*
 * Writes the per-user registry values that make an executable the handler of a URL scheme or start
 * it at logon. Input is checked before anything is written, since the scheme becomes part of a key
 * path and the executable part of a command line. Writes go through create_key() and set_string();
 * the first failure is returned at once, with earlier values left in place.
 */
#include "platform/win32/shell_registration_win32.h"

#include <windows.h>

#include <cctype>
#include <string>

#include "platform/error_codes.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// set_autostart() and autostart_enabled() find the entry by this name alone, so changing it would
// orphan entries already written.
constexpr const wchar_t* RUN_VALUE = L"Dorvella Tool";

OsError invalid(const char* function, const std::string& what) {
    return OsError{ERROR_CODE_INVALID_PARAMETER, function, what};
}

// An open registry key, closed when it goes away.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // For calls that store a key through a pointer. Use it on an empty RegKey only: a key already
    // held would be overwritten without being closed.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Creates (or opens) HKEY_CURRENT_USER\<path> for writing.
Result<void> create_key(const std::wstring& path, RegKey& key) {
    // Registry functions return their error code instead of setting GetLastError(), so the status
    // itself is passed on.
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return win32::last_error("RegCreateKeyExW", static_cast<DWORD>(status));
    }
    return {};
}

// Sets a REG_SZ value; an empty name sets the key's default value.
Result<void> set_string(const RegKey& key, const wchar_t* name, const std::wstring& data) {
    // The size is in bytes and counts the terminator: "ab" gives (2 + 1) * 2 = 6.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.get(), name, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        return win32::last_error("RegSetValueExW", static_cast<DWORD>(status));
    }
    return {};
}

Result<void> set_key_value(const std::wstring& path, const wchar_t* name,
                           const std::wstring& data) {
    RegKey key;
    if (auto created = create_key(path, key); !created) {
        return created;
    }
    return set_string(key, name, data);
}

// Accepts a letter followed by letters, digits, '+', '-' or '.', so no backslash can add a level
// to the key path. "web+app" passes, "1app" does not.
bool valid_scheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return false;
    }
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// A path cannot hold '"' on Windows, so quoting it is enough; an empty or relative one, or one
// with a quote or a control character, is refused.
Result<void> check_executable(const std::string& executable) {
    // "C:\a.exe" and "\\server\a.exe" pass; "C:a.exe" depends on the drive's current folder and is
    // refused.
    const bool absolute =
        executable.size() >= 3 &&
        ((std::isalpha(static_cast<unsigned char>(executable[0])) && executable[1] == ':' &&
          (executable[2] == '\\' || executable[2] == '/')) ||
         executable.starts_with("\\\\"));
    if (!absolute) {
        return invalid("check_executable", "the executable path is not absolute");
    }
    for (char c : executable) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '"') {
            return invalid("check_executable", "the executable path holds a forbidden character");
        }
    }
    return {};
}

}  // namespace

Result<void> RegistryShellRegistration::register_url_scheme(const std::string& scheme,
                                                            const std::string& executable) {
    if (!valid_scheme(scheme)) {
        return invalid("register_url_scheme", "not a URL scheme: " + scheme);
    }
    if (auto checked = check_executable(executable); !checked) {
        return checked;
    }
    std::string title = scheme;
    // valid_scheme() has ruled out an empty string, so title[0] exists; "demo" leads to "URL:Demo
    // Protocol".
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));

    const std::wstring base = L"SOFTWARE\\Classes\\" + win32::to_wide(scheme);
    {
        RegKey key;
        if (auto created = create_key(base, key); !created) {
            return created;
        }
        if (auto set = set_string(key, nullptr, win32::to_wide("URL:" + title + " Protocol"));
            !set) {
            return set;
        }
        // The value's presence, not its data, marks the key as a URL scheme for Windows.
        if (auto set = set_string(key, L"URL Protocol", L""); !set) {
            return set;
        }
    }
    // Windows puts the opened URL in place of %1; the quotes keep the path and the URL one
    // argument each.
    const std::wstring command = L"\"" + win32::to_wide(executable) + L"\" --url-callback \"%1\"";
    return set_key_value(base + L"\\shell\\open\\command", nullptr, command);
}

Result<void> RegistryShellRegistration::set_autostart(bool enabled, const std::string& executable) {
    if (!enabled) {
        // A missing value already means disabled, so it counts as success; the executable is not
        // looked at on this path.
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return win32::last_error("RegDeleteKeyValueW", static_cast<DWORD>(status));
        }
        return {};
    }
    if (auto checked = check_executable(executable); !checked) {
        return checked;
    }
    return set_key_value(RUN_KEY, RUN_VALUE, L"\"" + win32::to_wide(executable) + L"\"");
}

Result<bool> RegistryShellRegistration::autostart_enabled() {
    // Null buffers ask only whether a REG_SZ value exists: its command is not compared with any
    // executable, and a value of another type is reported as an error.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, RRF_RT_REG_SZ,
                                        nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
        return true;
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    return win32::last_error("RegGetValueW", static_cast<DWORD>(status));
}

}  // namespace dorvella::platform
