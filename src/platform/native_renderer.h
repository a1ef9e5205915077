#pragma once

// The native hardware drawing library and a window's client area, asked before the floating
// window chooses its styling path.
//
//   Windows: LoadLibraryW(L"d2d1") (kept loaded for the life of the probe), GetClientRect on
//            the window handle.
//   Linux:   there is no such library: load_library always fails with ERROR_CODE_NOT_SUPPORTED,
//            so the Qt styling path is taken.

#include <memory>

#include "platform/result.h"
#include "platform/top_level_windows.h"

namespace dorvella::platform {

struct ClientSize {
    int width = 0;
    int height = 0;
};

class NativeRenderer {
public:
    virtual ~NativeRenderer() = default;

    // Loads the drawing library; a failure names why ("LoadLibraryW" and the system's text).
    virtual Result<void> load_library() = 0;
    // Width and height of the window's client area (right minus left, bottom minus top).
    virtual Result<ClientSize> client_size(WindowId window) = 0;
};

}  // namespace dorvella::platform
