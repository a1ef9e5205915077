#pragma once

// The Linux data protection: libsodium crypto_secretbox under a random 32-byte key of the user,
// kept in a key file (mode 0600) in a folder of mode 0700. The key file is created on first
// use; two processes that race to create it end up with the same key (the new key is written
// to a private temporary file and hard-linked into place, so the key file appears complete or
// not at all, and only the first link wins).
//
// Blob layout: "DVP" 0x01 (format version) | 24-byte nonce | ciphertext with 16-byte tag.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/data_protection.h"

namespace dorvella::platform {

class SodiumDataProtection final : public DataProtection {
public:
    // `key_file`: where the key lives; its folder is created (mode 0700) when missing. An empty
    // path gives a protection whose every call fails.
    explicit SodiumDataProtection(std::filesystem::path key_file);
    ~SodiumDataProtection() override;

    SodiumDataProtection(const SodiumDataProtection&) = delete;
    SodiumDataProtection& operator=(const SodiumDataProtection&) = delete;

    Result<Bytes> protect(std::span<const std::uint8_t> plain) const override;
    Result<Bytes> unprotect(std::span<const std::uint8_t> blob) const override;
    bool is_protected(std::span<const std::uint8_t> data) const override;

    const std::filesystem::path& key_file() const { return key_file_; }

private:
    using Key = std::array<std::uint8_t, 32>;

    // The key, read from the key file or, when `create` is set and there is none, created.
    // Nothing when it cannot be had.
    const Key* key(bool create) const;

    std::filesystem::path key_file_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable Key key_{};
};

// <user_data_dir()>/dorvella/keys/secret.key, or an error when there is no data folder.
Result<std::filesystem::path> default_key_file();

}  // namespace dorvella::platform
