#pragma once

// Requests from outside to end a tray program on Windows: a hidden top-level window of the
// program takes WM_CLOSE (what an installer, an uninstaller or `taskkill` without /F sends to a
// program's top-level windows) and WM_ENDSESSION (the user's session ends). Its window procedure
// runs in the thread that called install(), from that thread's message loop, and writes one byte
// per request into a connected pair of loopback sockets; the read end is the descriptor the
// event loop watches (on Windows an event loop watches sockets, not pipes). Each request is
// reported as QUIT_SIGNAL_TERM.

#include <winsock2.h>

#include <windows.h>

#include "platform/quit_signals.h"

namespace dorvella::platform {

// The hidden window's class; its title is the program's name.
inline constexpr const wchar_t* QUIT_WINDOW_CLASS = L"DorvellaToolQuitWindow";

class Win32QuitSignals final : public QuitSignals {
public:
    Win32QuitSignals() = default;
    ~Win32QuitSignals() override;
    Win32QuitSignals(const Win32QuitSignals&) = delete;
    Win32QuitSignals& operator=(const Win32QuitSignals&) = delete;

    Result<int> install() override;
    std::vector<int> take() override;
    void uninstall() override;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void request();

    HWND window_ = nullptr;
    SOCKET read_end_ = INVALID_SOCKET;
    SOCKET write_end_ = INVALID_SOCKET;
    bool winsock_started_ = false;
};

}  // namespace dorvella::platform
