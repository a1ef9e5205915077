#include "platform/win32/keyboard_hook_win32.h"

#include <windows.h>

#include <memory>

#include "platform/error_codes.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// A low-level hook procedure gets no context: the callbacks of the one installation live here.
// Installed, called and removed on the same thread (Windows calls the procedure on the thread
// that installed it), so no lock is needed.
std::unique_ptr<HookCallbacks> installed_callbacks;

LRESULT CALLBACK low_level_keyboard_procedure(int code, WPARAM message, LPARAM data) {
    // Negative codes go on untouched, as the hook contract asks.
    if (code >= 0 && installed_callbacks && installed_callbacks->procedure) {
        const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        KeyboardEvent event;
        event.code = code;
        event.message = static_cast<int>(message);
        event.vk_code = record->vkCode;
        event.scan_code = record->scanCode;
        event.flags = record->flags;
        event.time = record->time;
        event.extra_info = static_cast<std::uintptr_t>(record->dwExtraInfo);
        HookVerdict verdict = HookVerdict::PASS_ON;
        try {
            verdict = installed_callbacks->procedure(event);
        } catch (...) {
            verdict = HookVerdict::PASS_ON;
        }
        if (verdict == HookVerdict::SWALLOW) {
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

HHOOK to_hhook(HookHandle handle) {
    return reinterpret_cast<HHOOK>(handle);
}

}  // namespace

Win32KeyboardHook::~Win32KeyboardHook() {
    if (handle_ != 0) {
        UnhookWindowsHookEx(to_hhook(handle_));
        installed_callbacks.reset();
    }
}

Result<HookHandle> Win32KeyboardHook::install(HookCallbacks callbacks) {
    if (installed_callbacks) {
        return OsError{ERROR_CODE_ALREADY_EXISTS, "SetWindowsHookExW",
                       "A keyboard hook is already installed."};
    }
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) {
        return win32::last_error("GetModuleHandleW", GetLastError());
    }
    installed_callbacks = std::make_unique<HookCallbacks>(std::move(callbacks));
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_procedure, module, 0);
    if (!hook) {
        DWORD error = GetLastError();
        installed_callbacks.reset();
        return win32::last_error("SetWindowsHookExW", error);
    }
    handle_ = reinterpret_cast<HookHandle>(hook);
    return handle_;
}

Result<void> Win32KeyboardHook::uninstall(HookHandle handle) {
    if (!UnhookWindowsHookEx(to_hhook(handle))) {
        return win32::last_error("UnhookWindowsHookEx", GetLastError());
    }
    if (handle == handle_) {
        handle_ = 0;
        installed_callbacks.reset();
    }
    return {};
}

bool Win32KeyboardHook::alive(HookHandle handle) {
    // Windows gives no way to ask whether it removed a low-level hook (it does so silently when
    // the procedure keeps exceeding the hook time-out).
    return handle != 0 && handle == handle_;
}

void Win32KeyboardHook::set_combinations(const std::vector<KeyCombination>&) {
    // The low-level hook sees every key; there is nothing to register with the system.
}

void Win32KeyState::read(std::span<const int> vk_codes, std::span<bool> down) {
    for (std::size_t i = 0; i < vk_codes.size() && i < down.size(); ++i) {
        down[i] = (GetAsyncKeyState(vk_codes[i]) & 0x8000) != 0;
    }
}

}  // namespace dorvella::platform
