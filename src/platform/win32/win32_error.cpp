/*
 * Converts text between UTF-8 and UTF-16 and builds OsError values from Windows error codes.
 * last_error() gets its text from system_message(), which reads it as UTF-16 and passes it through
 * to_utf8().
 */
#include "platform/win32/win32_error.h"

#include <memory>

#include "platform/win32/unique_handle.h"

namespace dorvella::platform::win32 {

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminator is counted: three ASCII bytes give three wide characters.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            size);
    }
    return wide;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    // With no strict flag set, a lone surrogate is replaced with U+FFFD rather than failing the
    // conversion.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            size, nullptr, nullptr);
    }
    return utf8;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own memory in `buffer`, hence the
    // cast; IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    std::wstring text;
    if (length && buffer) {
        text.assign(buffer, length);
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
            text.pop_back();
        }
    }
    return to_utf8(text);
}

OsError last_error(const char* function, DWORD code) {
    std::string message = system_message(code);
    if (message.empty()) {
        message = "No error message is available";
    }
    return OsError{static_cast<int>(code), function, message};
}

}  // namespace dorvella::platform::win32
