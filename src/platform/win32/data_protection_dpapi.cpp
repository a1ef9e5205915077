// The Windows data protection: DPAPI for the current user, never showing a prompt.

#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>

#include <limits>

#include "platform/data_protection.h"

namespace dorvella::platform {

namespace {

class DpapiDataProtection final : public DataProtection {
public:
    // Gives nullopt when the input is too long or DPAPI refuses. The length goes into a DWORD, so
    // without the size check 4294967296 bytes would be cast to 0.
    std::optional<Bytes> protect(std::span<const std::uint8_t> plain) const override {
        if (plain.size() > std::numeric_limits<DWORD>::max()) {
            return std::nullopt;
        }
        // DATA_BLOB has no const form, hence the const_cast; DPAPI only reads the input.
        DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"dorvella", nullptr, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return std::nullopt;
        }
        Bytes blob(out.pbData, out.pbData + out.cbData);
        // DPAPI allocates the output itself and leaves it to the caller to free with LocalFree, so
        // it is copied into the returned Bytes first.
        LocalFree(out.pbData);
        return blob;
    }

    std::optional<Bytes> unprotect(std::span<const std::uint8_t> blob) const override {
        // An empty blob is turned away before the call, as no protected data has zero length.
        if (blob.empty() || blob.size() > std::numeric_limits<DWORD>::max()) {
            return std::nullopt;
        }
        DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
            return std::nullopt;
        }
        Bytes plain(out.pbData, out.pbData + out.cbData);
        // The wipe must come before LocalFree, or the plain text would stay behind in freed heap
        // memory. The copy being returned is not wiped here.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return plain;
    }
};

}  // namespace

std::shared_ptr<DataProtection> make_data_protection() {
    return std::make_shared<DpapiDataProtection>();
}

}  // namespace dorvella::platform
