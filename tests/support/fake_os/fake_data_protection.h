#pragma once

// A DataProtection for tests: a reversible scrambling under a key byte, with a recognisable
// prefix, so tests can tell protected bytes from plain ones, make a blob "from another user"
// (another key byte) and make protection fail on demand. Records how often it was called.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/data_protection.h"

namespace dorvella::testing {

class FakeDataProtection final : public platform::DataProtection {
public:
    explicit FakeDataProtection(std::uint8_t key = 0x5A) : key_(key) {}

    platform::Result<platform::Bytes> protect(std::span<const std::uint8_t> plain) const override;
    platform::Result<platform::Bytes> unprotect(std::span<const std::uint8_t> blob) const override;
    // The MAGIC prefix, under any key byte.
    bool is_protected(std::span<const std::uint8_t> data) const override;

    // While set, protect() and unprotect() fail.
    void set_failing(bool failing) { failing_ = failing; }

    int protect_calls() const { return protect_calls_; }
    int unprotect_calls() const { return unprotect_calls_; }

    // The blob header: "FAKE" followed by the key byte.
    static constexpr std::uint8_t MAGIC[4] = {'F', 'A', 'K', 'E'};

private:
    std::uint8_t key_;
    std::atomic<bool> failing_{false};
    mutable std::atomic<int> protect_calls_{0};
    mutable std::atomic<int> unprotect_calls_{0};
};

}  // namespace dorvella::testing
