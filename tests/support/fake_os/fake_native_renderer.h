#pragma once

// The native drawing probe as told: by default the library is missing, as on Linux.

#include <optional>
#include <vector>

#include "platform/error_codes.h"
#include "platform/native_renderer.h"

namespace dorvella::testing {

struct FakeNativeRenderer final : platform::NativeRenderer {
    std::optional<platform::OsError> load_error =
        platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED, "load_library", "not available"};
    platform::ClientSize size{581, 120};
    std::vector<platform::WindowId> asked;  // windows whose client area was asked for

    platform::Result<void> load_library() override {
        if (load_error) {
            return *load_error;
        }
        return {};
    }
    platform::Result<platform::ClientSize> client_size(platform::WindowId window) override {
        asked.push_back(window);
        return size;
    }
};

}  // namespace dorvella::testing
