#pragma once

// The registry form of the shell registration: values under HKEY_CURRENT_USER (see
// shell_registration.h).

#include "platform/shell_registration.h"

namespace dorvella::platform {

class RegistryShellRegistration final : public ShellRegistration {
public:
    Result<void> register_url_scheme(const std::string& scheme,
                                     const std::string& executable) override;
    Result<void> set_autostart(bool enabled, const std::string& executable) override;
    Result<bool> autostart_enabled() override;
};

}  // namespace dorvella::platform
