#pragma once

// The Windows data protection: DPAPI (see data_protection.h).

#include "platform/data_protection.h"

namespace dorvella::platform {

class DpapiDataProtection final : public DataProtection {
public:
    Result<Bytes> protect(std::span<const std::uint8_t> plain) const override;
    Result<Bytes> unprotect(std::span<const std::uint8_t> blob) const override;
    bool is_protected(std::span<const std::uint8_t> data) const override;
};

}  // namespace dorvella::platform
