// The Windows data protection: DPAPI for the current user, never showing a prompt.

#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "platform/data_protection.h"
#include "platform/error_codes.h"
#include "platform/win32/data_protection_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

Result<Bytes> DpapiDataProtection::protect(std::span<const std::uint8_t> plain) const {
    if (plain.size() > std::numeric_limits<DWORD>::max()) {
        return win32::last_error("CryptProtectData", ERROR_INVALID_PARAMETER);
    }
    DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"dorvella", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        return win32::last_error("CryptProtectData", GetLastError());
    }
    std::unique_ptr<BYTE, win32::LocalFreeDeleter> owned(out.pbData);
    return Bytes(out.pbData, out.pbData + out.cbData);
}

Result<Bytes> DpapiDataProtection::unprotect(std::span<const std::uint8_t> blob) const {
    if (blob.empty() || blob.size() > std::numeric_limits<DWORD>::max()) {
        return win32::last_error("CryptUnprotectData", ERROR_CODE_INVALID_DATA);
    }
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        // A refusal without a code (Wine's, for a cut blob) is still a blob that does not open.
        const DWORD error = GetLastError();
        return win32::last_error("CryptUnprotectData",
                                 error == ERROR_SUCCESS ? ERROR_CODE_INVALID_DATA : error);
    }
    std::unique_ptr<BYTE, win32::LocalFreeDeleter> owned(out.pbData);
    Bytes plain(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    return plain;
}

// A DPAPI blob begins with its version (1, as a little-endian DWORD) and the GUID of the
// default provider, {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}.
bool DpapiDataProtection::is_protected(std::span<const std::uint8_t> data) const {
    static constexpr std::uint8_t HEADER[20] = {0x01, 0x00, 0x00, 0x00, 0xd0, 0x8c, 0x9d,
                                                0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a,
                                                0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
    return data.size() >= sizeof(HEADER) &&
           std::equal(std::begin(HEADER), std::end(HEADER), data.begin());
}

}  // namespace dorvella::platform
