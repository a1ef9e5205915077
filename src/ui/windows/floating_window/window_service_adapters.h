#pragma once

// The floating window's voice service over the program's real one. The composition root
// builds it; tests of the window use a fake instead.

#include <functional>
#include <memory>
#include <string>

#include "ui/windows/floating_window/window_services.h"

namespace dorvella {

namespace voice {
class VoiceService;
}

namespace ui {

// The voice service, owned by the handle; cleanup() releases it.
std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service);

}  // namespace ui
}  // namespace dorvella
