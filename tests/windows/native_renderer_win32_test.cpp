// The native-renderer probe: d2d1 loads, and a window's client area is measured.

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/error_codes.h"
#include "platform/win32/native_renderer_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

class NativeRendererWin32 : public NotepadTest {};

TEST_F(NativeRendererWin32, LoadsD2d1AndMeasuresClientAreas) {
    platform::D2dNativeRenderer renderer;
    auto loaded = renderer.load_library();
    ASSERT_TRUE(loaded) << platform::to_string(loaded.error());
    // Asks the loader itself whether the DLL is in this process, independently of what
    // load_library reported.
    EXPECT_NE(GetModuleHandleW(L"d2d1.dll"), nullptr);
    EXPECT_TRUE(renderer.load_library());  // once loaded, it stays loaded

    auto client = renderer.client_size(notepad().id());
    ASSERT_TRUE(client) << platform::to_string(client.error());
    auto outer = windows_.rectangle(notepad().id());
    ASSERT_TRUE(outer);
    EXPECT_GT(client->width, 0);
    EXPECT_GT(client->height, 0);
    // The outer rectangle includes the frame and title bar, so the client area may equal it but
    // never exceed it.
    EXPECT_LE(client->width, outer->right - outer->left);
    EXPECT_LE(client->height, outer->bottom - outer->top);

    // Creating and destroying a window yields a handle that was real but no longer names a window.
    // The probe has to report that as an error, not as a size of zero.
    HWND gone = CreateWindowExW(0, L"STATIC", L"short-lived", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    DestroyWindow(gone);
    auto none = renderer.client_size(
        static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(gone)));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, platform::ERROR_CODE_INVALID_WINDOW_HANDLE);
}

}  // namespace
}  // namespace dorvella::testing
