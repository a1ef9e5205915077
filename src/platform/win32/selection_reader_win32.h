#pragma once

// The selection of the application in front on Windows, read through UI Automation on a
// thread of the reader's own (see platform/selection_reader.h).

#include <chrono>
#include <memory>

#include "platform/os.h"
#include "platform/selection_reader.h"

namespace dorvella::platform {

class Win32SelectionReader final : public SelectionReader {
public:
    // `step_wait` is how read() waits for the reader's thread between its looks; empty: it
    // blocks on a condition until the answer or the time-out.
    explicit Win32SelectionReader(StepWait step_wait = {});
    // Waits for the reader's thread, which may be inside a call to an application that hangs
    // until UI Automation gives up on it.
    ~Win32SelectionReader() override;

    Win32SelectionReader(const Win32SelectionReader&) = delete;
    Win32SelectionReader& operator=(const Win32SelectionReader&) = delete;

    Result<std::optional<std::string>> read(WindowId foreground,
                                            std::chrono::milliseconds timeout) override;
    // GetClipboardSequenceNumber.
    Result<std::uint32_t> clipboard_sequence() override;

    // How long one wait for the answer lasts when a StepWait is given.
    static constexpr std::chrono::milliseconds STEP{1};

private:
    struct Worker;

    StepWait step_wait_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace dorvella::platform
