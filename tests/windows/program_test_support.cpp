#include "program_test_support.h"

#include <filesystem>
#include <fstream>

#include "platform/win32/quit_signals_win32.h"
#include "platform/win32/win32_error.h"

namespace dorvella::testing {

namespace fs = std::filesystem;

std::wstring environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

HWND visible_window(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        HWND found = nullptr;
    } search{&title};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            if (pid != GetCurrentProcessId() && IsWindowVisible(window) && *s->title == text) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string describe_windows() {
    std::string text;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* out = reinterpret_cast<std::string*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == GetCurrentProcessId()) {
                return TRUE;
            }
            wchar_t title[256] = {};
            wchar_t name[256] = {};
            GetWindowTextW(window, title, 256);
            GetClassNameW(window, name, 256);
            *out += "  '" + platform::win32::to_utf8(title) + "' class " +
                    platform::win32::to_utf8(name) + " pid " + std::to_string(pid) +
                    (IsWindowVisible(window) ? " visible" : " hidden") + "\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    wchar_t name[256] = {};
    GetClassNameW(GetForegroundWindow(), name, 256);
    return "windows:\n" + text + "foreground: class " + platform::win32::to_utf8(name) + "\n";
}

void screenshot(const std::string& name) {
    const std::wstring dir = environment(L"DORVELLA_SCREENSHOT_DIR");
    if (dir.empty()) {
        return;
    }
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as a BMP file stores it
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const DWORD size = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + size;
    std::ofstream out(fs::path(dir) / (name + ".bmp"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&info), sizeof(info));
    out.write(static_cast<const char*>(bits), size);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

HWND quit_window() {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, platform::QUIT_WINDOW_CLASS, nullptr)) !=
           nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        if (pid != GetCurrentProcessId()) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace dorvella::testing
