#pragma once

// The system's requests to end the program from outside (a session logout, Ctrl+C in a
// terminal, `kill`, an installer closing the program), turned into something an event loop can
// watch: a descriptor that becomes readable when such a request arrives. The program then quits the
// same orderly way as from its own menu; no work is done inside the signal handler.
//
//   Linux:   SIGTERM and SIGINT. The handler only writes the signal's number into a
//            non-blocking self-pipe (one byte, errno kept); the read end is the descriptor.
//   Windows: a tray program gets no console control events; a hidden top-level window takes
//            WM_CLOSE and the session's end instead (quit_signals_win32.h), each reported as
//            QUIT_SIGNAL_TERM, and the descriptor is a socket the window writes to.

#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

// Signal numbers as POSIX has them, on every system.
inline constexpr int QUIT_SIGNAL_INT = 2;
inline constexpr int QUIT_SIGNAL_TERM = 15;

class QuitSignals {
public:
    virtual ~QuitSignals() = default;

    // Starts catching the signals; the descriptor to watch for readability. One installation
    // per process at a time: a second install() before uninstall() answers the same
    // descriptor.
    [[nodiscard]] virtual Result<int> install() = 0;

    // The signals received since the last call (QUIT_SIGNAL_TERM, QUIT_SIGNAL_INT), in order;
    // empties the descriptor. Never blocks.
    virtual std::vector<int> take() = 0;

    // Gives the signals their default action back and closes the descriptor.
    virtual void uninstall() = 0;
};

}  // namespace dorvella::platform
