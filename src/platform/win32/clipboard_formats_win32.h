#pragma once

// The clipboard's formats saved and put back through the Win32 clipboard (see
// platform/clipboard_formats.h).

#include <windows.h>

#include "platform/clipboard_formats.h"
#include "platform/os.h"

namespace dorvella::platform {

class Win32ClipboardFormats final : public ClipboardFormats {
public:
    // `step_wait` is how it waits between two attempts to open a clipboard another program
    // holds for a moment; empty: a plain sleep.
    explicit Win32ClipboardFormats(StepWait step_wait = {});
    ~Win32ClipboardFormats() override;
    Win32ClipboardFormats(const Win32ClipboardFormats&) = delete;
    Win32ClipboardFormats& operator=(const Win32ClipboardFormats&) = delete;

    Result<ClipboardFormatList> save() override;
    Result<void> restore(const ClipboardFormatList& formats) override;

private:
    // Opens the clipboard for the hidden owner window (made on first use, on the calling
    // thread); an error when another program keeps it open.
    Result<void> open();

    StepWait step_wait_;
    HWND owner_ = nullptr;
};

}  // namespace dorvella::platform
