#include "platform/win32/input_synthesis_win32.h"

#include <windows.h>

#include <vector>

#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// The KEYBDINPUT flags of the interface are Windows' own.
static_assert(KEY_EVENT_KEYUP == KEYEVENTF_KEYUP);
static_assert(KEY_EVENT_UNICODE == KEYEVENTF_UNICODE);
static_assert(VIRTUAL_KEY_CONTROL == VK_CONTROL);

INPUT keyboard_input(const KeyEvent& event) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = event.virtual_key;
    input.ki.wScan = event.scan;
    input.ki.dwFlags = event.flags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = 0;
    return input;
}

}  // namespace

Result<std::size_t> Win32InputSynthesis::send_input(std::span<const KeyEvent> events) {
    if (events.empty()) {
        return std::size_t{0};
    }
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const KeyEvent& event : events) {
        inputs.push_back(keyboard_input(event));
    }
    UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (inserted == 0) {
        DWORD code = GetLastError();
        if (code != ERROR_SUCCESS) {
            return win32::last_error("SendInput", code);
        }
    }
    return static_cast<std::size_t>(inserted);
}

void Win32InputSynthesis::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                      std::uint32_t flags) {
    ::keybd_event(static_cast<BYTE>(virtual_key), static_cast<BYTE>(scan), flags, 0);
}

unsigned Win32InputSynthesis::map_virtual_key(unsigned virtual_key) {
    return MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
}

bool Win32InputSynthesis::available() {
    // SendInput is resolved when the program loads (user32 is linked), so a running program
    // can always call it; whether the system lets the events through shows in its answer.
    return true;
}

}  // namespace dorvella::platform
