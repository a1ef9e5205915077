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
// A blob made under another key, truncated or altered fails to unprotect (nothing is
// returned). Neither call throws; neither logs the bytes it is given. Implementations are safe
// to call from several threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dorvella::platform {

using Bytes = std::vector<std::uint8_t>;

class DataProtection {
public:
    virtual ~DataProtection() = default;

    // The protected form of `plain`, or nothing when protection is unavailable (for example
    // the key file cannot be created).
    virtual std::optional<Bytes> protect(std::span<const std::uint8_t> plain) const = 0;

    // The original bytes of a blob made by `protect` for this user, or nothing when the blob
    // was not made under this user's key, is truncated or was altered.
    virtual std::optional<Bytes> unprotect(std::span<const std::uint8_t> blob) const = 0;
};

// The backend of this OS. On Linux the key file's path is fixed here, from user_data_dir()
// (so XDG_DATA_HOME set beforehand moves it); the key is read, or created, by the first call
// that needs it and then kept in memory.
std::shared_ptr<DataProtection> make_data_protection();

}  // namespace dorvella::platform
