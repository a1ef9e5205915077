#pragma once

// The freedesktop form of the shell registration: desktop entries of the current user and the
// default handler in mimeapps.list (see shell_registration.h for the files).

#include "platform/shell_registration.h"

namespace dorvella::platform {

class XdgShellRegistration final : public ShellRegistration {
public:
    Result<void> register_url_scheme(const std::string& scheme,
                                     const std::string& executable) override;
    Result<void> set_autostart(bool enabled, const std::string& executable) override;
    Result<bool> autostart_enabled() override;

    // File names of the two desktop entries.
    static constexpr const char* URL_HANDLER_ENTRY = "dorvella-url-handler.desktop";
    static constexpr const char* AUTOSTART_ENTRY = "dorvella.desktop";
};

}  // namespace dorvella::platform
