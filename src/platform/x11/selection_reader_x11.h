#pragma once

// The PRIMARY selection of X11 read from its owner over a connection of the reader's own
// (see platform/selection_reader.h).

#include <X11/Xlib.h>

#include <memory>

#include "platform/os.h"
#include "platform/selection_reader.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

class X11SelectionReader final : public SelectionReader {
public:
    // `step_wait` is how the reader waits for the owner's answer between its looks; empty: it
    // sleeps on the connection until the answer or the time-out.
    explicit X11SelectionReader(StepWait step_wait = {});
    ~X11SelectionReader() override;

    Result<std::optional<std::string>> read(WindowId foreground,
                                            std::chrono::milliseconds timeout) override;
    // X11 counts no changes of its selections.
    Result<std::uint32_t> clipboard_sequence() override;

    // How long one wait for the answer lasts when a StepWait is given.
    static constexpr std::chrono::milliseconds STEP{1};

private:
    // The window the owner puts the text on; created on first use. Call under the lock.
    Window requestor(Display* display);
    // One conversion to `target`: the text, nothing when the owner refused it, or an error.
    Result<std::optional<std::string>> convert(Atom target, Window requestor,
                                               std::chrono::steady_clock::time_point deadline);

    StepWait step_wait_;
    XConnection connection_;
    Window requestor_ = 0;
};

}  // namespace dorvella::platform
