#pragma once

// Data protection for secrets at rest: bytes are sealed so that only the current user on this
// machine can open them again.
//
//   Windows: CryptProtectData / CryptUnprotectData, current-user scope, no UI
//            (CRYPTPROTECT_UI_FORBIDDEN). The blob is DPAPI's own.
//   Linux:   libsodium crypto_secretbox (XSalsa20-Poly1305) under a random 32-byte key of the
//            user, kept in <user_data_dir()>/dorvella/keys/secret.key (file 0600, folder 0700),
//            created on first use. Blob = "DVP" 0x01 (version prefix) + 24-byte nonce +
//            ciphertext with its 16-byte tag.
//
// A blob made under another key, truncated or altered fails to unprotect (error 13,
// ERROR_INVALID_DATA). Blobs carry a marker of their own ("DVP" and a version byte on Linux,
// DPAPI's blob header on Windows), so a caller can tell a protected value that no longer opens
// (lost key file, lost DPAPI master key) from a value that was never protected, and must never
// take the first for plain text. Neither call throws; neither logs the bytes it is given.
// Implementations are safe to call from several threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

using Bytes = std::vector<std::uint8_t>;

class DataProtection {
public:
    virtual ~DataProtection() = default;

    // The protected form of `plain`; an error when protection is unavailable (for example the
    // key file cannot be created).
    virtual Result<Bytes> protect(std::span<const std::uint8_t> plain) const = 0;

    // The original bytes of a blob made by `protect` for this user; an error when the blob
    // was not made under this user's key, is truncated or was altered.
    virtual Result<Bytes> unprotect(std::span<const std::uint8_t> blob) const = 0;

    // Whether `data` carries the marker of this protection's blobs, whether or not it can be
    // opened now. Plain text that merely decodes as Base64 does not.
    virtual bool is_protected(std::span<const std::uint8_t> data) const = 0;
};

}  // namespace dorvella::platform
