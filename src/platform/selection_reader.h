#pragma once

// The text the user has selected in the application in front, read without changing what the
// user has on the clipboard.
//
//   Linux:   the PRIMARY selection of X11, asked of its owner directly (a conversion to
//            UTF8_STRING, else STRING, into a property of a window of the reader's own), and
//            only when the owner is the same X client as the window in front: the clients'
//            windows share the high bits of their ids (the resource base the server gave the
//            client). A selection another application still holds is not the user's present
//            one. Terminals count like any other application. The reader has its own
//            connection to the display, because the answer is an event and the keyboard hook
//            takes every event of the shared connection. Between its looks for the answer it
//            waits through the StepWait it was given, which keeps the event loop serving.
//   Windows: UI Automation: the selection of the TextPattern of the focused element, and only
//            when that element belongs to the process of the window in front. The calls run on a
//            thread of the reader's own (COM initialised there, multithreaded), so an
//            application that hangs cannot stall the caller past `timeout`; the caller waits
//            through the StepWait it was given. Where UI Automation is missing or the focused
//            element offers no TextPattern, ERROR_CODE_NOT_SUPPORTED: the caller copies the
//            selection with the clipboard's save and restore instead, and tells a copy that
//            happened from one that did not by the clipboard's sequence number.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/top_level_windows.h"

namespace dorvella::platform {

class SelectionReader {
public:
    virtual ~SelectionReader() = default;

    // The UTF-8 text selected in `foreground` (the window in front), or nothing when it has
    // no selection (none, another application's, empty, or not text). An error when the
    // selection could not be asked for (no display), its owner did not answer within
    // `timeout` (ERROR_CODE_SEM_TIMEOUT), or this system offers no such reading
    // (ERROR_CODE_NOT_SUPPORTED).
    virtual Result<std::optional<std::string>> read(WindowId foreground,
                                                    std::chrono::milliseconds timeout) = 0;

    // A number that changes whenever any program changes the clipboard (Windows' clipboard
    // sequence number), so that a copy can be told from none. ERROR_CODE_NOT_SUPPORTED where
    // the system keeps no such number (X11), ERROR_CODE_ACCESS_DENIED where this process may
    // not use the clipboard.
    virtual Result<std::uint32_t> clipboard_sequence() = 0;
};

}  // namespace dorvella::platform
