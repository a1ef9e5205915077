#pragma once

// The system's requests to end the program from outside (a session logout, Ctrl+C in a
// terminal, `kill`), turned into something an event loop can watch: a descriptor that becomes
// readable when such a request arrives. The program then quits the same orderly way as from
// its own menu; no work is done inside the signal handler.
//
//   Linux:   SIGTERM and SIGINT. The handler only writes the signal's number into a
//            non-blocking self-pipe (one byte, errno kept); the read end is the descriptor.
//   Windows: not supported (a tray program gets no console control events, and the session's
//            end reaches Qt as a normal quit); install() fails with ERROR_CODE_NOT_SUPPORTED.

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
