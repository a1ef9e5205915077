#pragma once

// Linux has no native drawing library of the kind the floating window probes for.

#include "platform/native_renderer.h"

namespace dorvella::platform {

class NoNativeRenderer final : public NativeRenderer {
public:
    Result<void> load_library() override;
    Result<ClientSize> client_size(WindowId window) override;
};

}  // namespace dorvella::platform
