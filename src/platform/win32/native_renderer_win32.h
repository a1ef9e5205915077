#pragma once

// d2d1.dll loaded by name and GetClientRect on the window handle.

#include "platform/native_renderer.h"

namespace dorvella::platform {

class D2dNativeRenderer final : public NativeRenderer {
public:
    D2dNativeRenderer() = default;
    ~D2dNativeRenderer() override;
    D2dNativeRenderer(const D2dNativeRenderer&) = delete;
    D2dNativeRenderer& operator=(const D2dNativeRenderer&) = delete;

    Result<void> load_library() override;
    Result<ClientSize> client_size(WindowId window) override;

private:
    void* module_ = nullptr;  // HMODULE of d2d1, freed by the destructor
};

}  // namespace dorvella::platform
