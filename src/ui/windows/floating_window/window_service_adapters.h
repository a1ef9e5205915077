#pragma once

// The floating window's services over the program's real objects: typing through the system
// integration service and the voice service handed to the window. The composition root builds
// these; tests of the window use fakes instead.

#include <functional>
#include <memory>
#include <string>

#include "ui/windows/floating_window/window_services.h"

namespace dorvella {

class SystemIntegrationService;

namespace voice {
class VoiceService;
}

namespace ui {

// Typing into the application that had the focus. capture_window_context remembers the
// foreground window, and inject_text types into it, once: a captured window serves one Enter.
// When that window is no longer in front, nothing is typed or pasted, the answer is left on
// the clipboard and `notify` is called with a message for the user (a tray balloon). With
// nothing captured the text goes to whatever has the focus. `service` must outlive the adapter.
std::unique_ptr<TextInjectionService> text_injection_service(
    SystemIntegrationService& service, std::function<void(const std::string&)> notify = {});

// What `notify` of text_injection_service is told when the answer went to the clipboard.
inline constexpr const char* ANSWER_ON_CLIPBOARD_MESSAGE =
    "The answer is on the clipboard: the window you started from is no longer in front";
// Where the desktop lets no program type (GNOME and KDE Plasma on Wayland without the
// RemoteDesktop portal's keyboard).
inline constexpr const char* PASTE_IT_MESSAGE =
    "The answer is on the clipboard: this desktop does not let programs type into that window. "
    "Press Ctrl+V to paste.";

// The voice service, owned by the handle; cleanup() releases it.
std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service);

}  // namespace ui
}  // namespace dorvella
