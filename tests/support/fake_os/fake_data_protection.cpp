/*
 * Models data protection as a keyed XOR. The blob is MAGIC, the key byte, then each plain byte
 * XORed with that key, so unprotect() undoes protect() only in an instance with the same key. The
 * call counters are atomic and mutable because both methods are const.
 */
#include "fake_data_protection.h"

#include <algorithm>

namespace dorvella::testing {

namespace {

platform::OsError refused(const char* function) {
    return platform::OsError{13, function, "The data is invalid."};
}

}  // namespace

platform::Result<platform::Bytes> FakeDataProtection::protect(
    std::span<const std::uint8_t> plain) const {
    ++protect_calls_;
    if (failing_) {
        return refused("protect");
    }
    // With key 0x5A the single byte 0x41 becomes 46 41 4B 45 5A 1B.
    platform::Bytes blob(MAGIC, MAGIC + sizeof(MAGIC));
    blob.push_back(key_);
    for (std::uint8_t b : plain) {
        blob.push_back(static_cast<std::uint8_t>(b ^ key_));
    }
    return blob;
}

platform::Result<platform::Bytes> FakeDataProtection::unprotect(
    std::span<const std::uint8_t> blob) const {
    ++unprotect_calls_;
    // The size test must come first, as the comparisons after it read five bytes.
    if (failing_ || blob.size() < sizeof(MAGIC) + 1 ||
        !std::equal(MAGIC, MAGIC + sizeof(MAGIC), blob.begin()) || blob[sizeof(MAGIC)] != key_) {
        return refused("unprotect");
    }
    platform::Bytes plain;
    for (std::size_t i = sizeof(MAGIC) + 1; i < blob.size(); ++i) {
        plain.push_back(static_cast<std::uint8_t>(blob[i] ^ key_));
    }
    return plain;
}

bool FakeDataProtection::is_protected(std::span<const std::uint8_t> data) const {
    // MAGIC alone is not enough: at least the key byte must follow.
    return data.size() > sizeof(MAGIC) && std::equal(MAGIC, MAGIC + sizeof(MAGIC), data.begin());
}

}  // namespace dorvella::testing
