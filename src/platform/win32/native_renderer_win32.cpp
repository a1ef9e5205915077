/*
 * Loads the Direct2D library on request, keeps it loaded for the lifetime of the object, and
 * measures a window's client area.
 */
#include "platform/win32/native_renderer_win32.h"

#include <windows.h>

#include <cstdint>

#include "platform/error_codes.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

D2dNativeRenderer::~D2dNativeRenderer() {
    if (module_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module_));
    }
}

Result<void> D2dNativeRenderer::load_library() {
    // Later calls succeed without loading again, so the single FreeLibrary in the destructor
    // balances the single load.
    if (module_ != nullptr) {
        return {};
    }
    HMODULE module = LoadLibraryW(L"d2d1");
    if (module == nullptr) {
        return win32::last_error("LoadLibraryW", GetLastError());
    }
    module_ = module;
    return {};
}

Result<ClientSize> D2dNativeRenderer::client_size(WindowId window) {
    // The id goes through uintptr_t so that the integer has pointer width before it becomes a
    // handle.
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    RECT rect{};
    if (!GetClientRect(hwnd, &rect)) {
        return win32::last_error("GetClientRect", GetLastError());
    }
    // A client rectangle starts at 0,0, so these differences equal right and bottom.
    return ClientSize{static_cast<int>(rect.right - rect.left),
                      static_cast<int>(rect.bottom - rect.top)};
}

}  // namespace dorvella::platform
