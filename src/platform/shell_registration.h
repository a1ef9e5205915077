#pragma once

// Registration of the program with the user's desktop shell: the handler of a URL scheme (so the
// browser starts the program with a login callback) and the start at login.
//
//   Windows: under HKEY_CURRENT_USER, no administrator rights needed.
//            URL scheme: SOFTWARE\Classes\<scheme>, (default) = "URL:<Scheme> Protocol",
//            "URL Protocol" = "", and SOFTWARE\Classes\<scheme>\shell\open\command, (default) =
//            "<executable>" --url-callback "%1" (all REG_SZ).
//            Autostart: the value "Dorvella Tool" = "<executable>" under
//            SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
//   Linux:   freedesktop files of the current user.
//            URL scheme: the desktop entry dorvella-url-handler.desktop in
//            $XDG_DATA_HOME/applications (default ~/.local/share/applications) with
//            Exec="<executable>" --url-callback %u and MimeType=x-scheme-handler/<scheme>;,
//            made the default handler by the line x-scheme-handler/<scheme>=<entry> in the
//            [Default Applications] section of $XDG_CONFIG_HOME/mimeapps.list (default
//            ~/.config); every other line of that file is kept.
//            Autostart: the desktop entry dorvella.desktop in $XDG_CONFIG_HOME/autostart,
//            removed when disabled.
//
// Every call writes afresh (earlier values are overwritten), so calling it at each start keeps
// the registration pointing at the executable that runs now. The folders are read from the
// environment at each call. Failures name the call that failed; access refused is
// ERROR_CODE_ACCESS_DENIED on both systems.

#include <string>

#include "platform/result.h"

namespace dorvella::platform {

class ShellRegistration {
public:
    virtual ~ShellRegistration() = default;

    // Registers `"<executable>" --url-callback "%1"` as the handler of `<scheme>:` URLs for
    // the current user. `scheme` must be a URL scheme (a letter, then letters, digits, '+',
    // '-', '.'); `executable` an absolute path. Otherwise ERROR_CODE_INVALID_PARAMETER.
    [[nodiscard]] virtual Result<void> register_url_scheme(const std::string& scheme,
                                                           const std::string& executable) = 0;

    // Starts `executable` at the user's login (enabled) or no longer (disabled; nothing to
    // remove is no failure).
    [[nodiscard]] virtual Result<void> set_autostart(bool enabled,
                                                     const std::string& executable) = 0;

    // Whether the program is set to start at login.
    [[nodiscard]] virtual Result<bool> autostart_enabled() = 0;
};

}  // namespace dorvella::platform
