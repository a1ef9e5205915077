#pragma once

// The floating window's services over the program's real objects: typing through the system
// integration service, the voice service handed to the window, and the window as the hotkey
// manager sees it. The composition root builds these; tests of the window use fakes instead.

#include <memory>

#include "services/system/keystrand_hotkey_manager.h"
#include "ui/windows/floating_window/window_services.h"

namespace dorvella {

class SystemIntegrationService;

namespace voice {
class VoiceService;
}

namespace ui {

class ModularFloatingWindow;

// Typing into the application that had the focus. capture_window_context remembers the
// foreground window, and inject_text types into it (focusing it first); with nothing captured
// the text goes to whatever has the focus. `service` must outlive the adapter.
std::unique_ptr<TextInjectionService> text_injection_service(SystemIntegrationService& service);

// The voice service, owned by the handle; cleanup() releases it.
std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service);

// The window for the hotkey manager. Holds a guarded pointer: once the window is destroyed the
// calls do nothing.
std::unique_ptr<IHotkeyWindow> hotkey_window(ModularFloatingWindow& window);

}  // namespace ui
}  // namespace dorvella
