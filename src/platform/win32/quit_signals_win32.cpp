/*
 * Turns window messages into bytes on a socket that an event loop can watch. install() starts
 * Winsock, connects the socket pair and creates the hidden window, in that order;
 * window_procedure() then finds the object through the window's user data and sends a byte, and
 * take() reads the bytes back as signals. uninstall() undoes whatever part of install() was done,
 * so the failure paths and the destructor share it.
 */
#include "platform/win32/quit_signals_win32.h"

#include <ws2tcpip.h>

#include <utility>

#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

constexpr const wchar_t* WINDOW_TITLE = L"Dorvella Tool";

// Call it before closesocket() or another Winsock call can replace the thread's last error.
OsError socket_error(const char* call) {
    return win32::last_error(call, static_cast<DWORD>(WSAGetLastError()));
}

void close_socket(SOCKET& socket) {
    if (socket != INVALID_SOCKET) {
        closesocket(socket);
        socket = INVALID_SOCKET;
    }
}

// `port` is in network byte order; 0 lets the system choose a free one.
sockaddr_in loopback(u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = port;
    return address;
}

// A connected pair of loopback TCP sockets. The listening socket lives only until its one
// connection is accepted, and the accepted peer must be our own connecting socket: another
// local program that connects in that moment is refused.
Result<void> socket_pair(SOCKET& read_end, SOCKET& write_end) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return socket_error("socket");
    }
    struct Closer {
        SOCKET& socket;
        ~Closer() { close_socket(socket); }
    } close_listener{listener};

    sockaddr_in address = loopback(0);
    int length = sizeof(address);
    // getsockname() writes the port chosen by bind() into `address`, where connect() below finds
    // it.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener, 1) != 0) {
        return socket_error("listen");
    }
    write_end = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (write_end == INVALID_SOCKET) {
        return socket_error("socket");
    }
    // The listen queue completes the connection before accept() runs, so one thread can do both
    // ends in turn.
    if (connect(write_end, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        OsError error = socket_error("connect");
        close_socket(write_end);
        return error;
    }
    sockaddr_in own{};
    int own_length = sizeof(own);
    getsockname(write_end, reinterpret_cast<sockaddr*>(&own), &own_length);
    for (;;) {
        sockaddr_in peer{};
        int peer_length = sizeof(peer);
        SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
        if (accepted == INVALID_SOCKET) {
            OsError error = socket_error("accept");
            close_socket(write_end);
            return error;
        }
        if (peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr) {
            read_end = accepted;
            break;
        }
        closesocket(accepted);
    }
    // take() reads until recv() has nothing left; on a blocking socket that last call would hang.
    u_long non_blocking = 1;
    ioctlsocket(read_end, FIONBIO, &non_blocking);
    return {};
}

}  // namespace

Win32QuitSignals::~Win32QuitSignals() {
    uninstall();
}

Result<int> Win32QuitSignals::install() {
    if (window_ != nullptr) {
        return static_cast<int>(read_end_);
    }
    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        return win32::last_error("WSAStartup", static_cast<DWORD>(error));
    }
    // Set before the sockets are made, so that uninstall() balances WSAStartup() if they fail.
    winsock_started_ = true;
    if (Result<void> pair = socket_pair(read_end_, write_end_); !pair) {
        uninstall();
        return pair.error();
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32QuitSignals::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = QUIT_WINDOW_CLASS;
    // uninstall() leaves the class registered, so a later install() can meet
    // ERROR_CLASS_ALREADY_EXISTS and goes on.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        const DWORD error = GetLastError();
        uninstall();
        return win32::last_error("RegisterClassEx", error);
    }
    // A top-level window (not a message-only one), so that it is among the program's windows
    // that installers enumerate and the session's end is announced to; never shown.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, QUIT_WINDOW_CLASS, WINDOW_TITLE, WS_POPUP, 0, 0, 0,
                              0, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
        const DWORD error = GetLastError();
        uninstall();
        return win32::last_error("CreateWindowEx", error);
    }
    // Messages sent while CreateWindowExW() runs still find a null pointer here, which
    // window_procedure() must allow for.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Socket handles are small kernel handle values: they fit the descriptor's int.
    return static_cast<int>(read_end_);
}

// Gives one entry per byte: 70 waiting bytes can come as reads of 64 and 6, then recv() fails and
// 70 entries are returned. Without an installed socket the list is empty.
std::vector<int> Win32QuitSignals::take() {
    std::vector<int> received;
    if (read_end_ == INVALID_SOCKET) {
        return received;
    }
    char buffer[64];
    for (;;) {
        const int count = recv(read_end_, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;  // WSAEWOULDBLOCK: nothing more for now
        }
        received.insert(received.end(), static_cast<std::size_t>(count), QUIT_SIGNAL_TERM);
    }
    return received;
}

// The window goes first, as its procedure writes to the socket; its user data is cleared so that
// messages sent during DestroyWindow() no longer reach this object. Windows lets only the creating
// thread destroy a window, so call this from the thread that ran install().
void Win32QuitSignals::uninstall() {
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    close_socket(write_end_);
    close_socket(read_end_);
    if (std::exchange(winsock_started_, false)) {
        WSACleanup();
    }
}

void Win32QuitSignals::request() {
    const char byte = 1;
    send(write_end_, &byte, 1, 0);
}

LRESULT CALLBACK Win32QuitSignals::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
    auto* self = reinterpret_cast<Win32QuitSignals*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CLOSE:
            // The program ends in its own orderly way; the window stays until then.
            if (self != nullptr) {
                self->request();
            }
            // DefWindowProcW() would destroy the window here and leave window_ stale.
            return 0;
        // Only a question: the session may still go on, so no quit is requested yet.
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // A zero wparam means the session's end was cancelled.
            if (self != nullptr && wparam != FALSE) {
                self->request();
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace dorvella::platform
