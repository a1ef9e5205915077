#include "platform/win32/clipboard_formats_win32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/error_codes.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// How often and how far apart opening a clipboard that another program holds is tried.
constexpr int OPEN_ATTEMPTS = 10;
constexpr std::chrono::milliseconds OPEN_RETRY{10};

// Formats whose data is a GDI object or a handle of its owner's, not a memory block.
bool gdi_or_private(UINT format) {
    switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_PALETTE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return true;
        default:
            return (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
                   (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
    }
}

// "#13" for a standard format, the registered name for the others.
std::string name_of(UINT format) {
    if (format >= 0xC000) {
        wchar_t name[256];
        const int length = GetClipboardFormatNameW(format, name, 256);
        if (length > 0) {
            return win32::to_utf8(std::wstring(name, static_cast<std::size_t>(length)));
        }
    }
    return "#" + std::to_string(format);
}

// The format's number, registering a named one (the same number it has in every process of the
// session); 0 for a name that does not parse.
UINT format_of(const std::string& name) {
    if (name.size() > 1 && name[0] == '#') {
        try {
            return static_cast<UINT>(std::stoul(name.substr(1)));
        } catch (const std::exception&) {
            return 0;
        }
    }
    return RegisterClipboardFormatW(win32::to_wide(name).c_str());
}

struct ClipboardCloser {
    ~ClipboardCloser() { CloseClipboard(); }
};

}  // namespace

Win32ClipboardFormats::Win32ClipboardFormats(StepWait step_wait)
    : step_wait_(std::move(step_wait)) {}

Win32ClipboardFormats::~Win32ClipboardFormats() {
    if (owner_ != nullptr) {
        DestroyWindow(owner_);
    }
}

Result<void> Win32ClipboardFormats::open() {
    if (owner_ == nullptr) {
        owner_ = CreateWindowExW(0, L"STATIC", L"Dorvella clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        if (owner_ == nullptr) {
            return win32::last_error("CreateWindowExW", GetLastError());
        }
    }
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (OpenClipboard(owner_)) {
            return {};
        }
        if (step_wait_) {
            step_wait_(OPEN_RETRY);
        } else {
            std::this_thread::sleep_for(OPEN_RETRY);
        }
    }
    return OsError{ERROR_CODE_ACCESS_DENIED, "OpenClipboard",
                   "Another program keeps the clipboard open"};
}

Result<ClipboardFormatList> Win32ClipboardFormats::save() {
    if (Result<void> opened = open(); !opened) {
        return opened.error();
    }
    ClipboardCloser closer;
    ClipboardFormatList formats;
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        if (gdi_or_private(format)) {
            continue;
        }
        HANDLE data = GetClipboardData(format);
        if (data == nullptr) {
            continue;  // the owner could not render it
        }
        std::vector<std::uint8_t> bytes;
        if (format == CF_ENHMETAFILE) {
            const auto metafile = static_cast<HENHMETAFILE>(data);
            bytes.resize(GetEnhMetaFileBits(metafile, 0, nullptr));
            if (bytes.empty() ||
                GetEnhMetaFileBits(metafile, static_cast<UINT>(bytes.size()), bytes.data()) == 0) {
                continue;
            }
        } else {
            const void* memory = GlobalLock(data);
            if (memory == nullptr) {
                continue;
            }
            const auto* first = static_cast<const std::uint8_t*>(memory);
            bytes.assign(first, first + GlobalSize(data));
            GlobalUnlock(data);
        }
        formats.emplace_back(name_of(format), std::move(bytes));
    }
    return formats;
}

Result<void> Win32ClipboardFormats::restore(const ClipboardFormatList& formats) {
    if (Result<void> opened = open(); !opened) {
        return opened.error();
    }
    ClipboardCloser closer;
    if (!EmptyClipboard()) {
        return win32::last_error("EmptyClipboard", GetLastError());
    }
    for (const auto& [name, bytes] : formats) {
        const UINT format = format_of(name);
        if (format == 0 || gdi_or_private(format)) {
            continue;
        }
        if (format == CF_ENHMETAFILE) {
            HENHMETAFILE metafile =
                SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
            if (metafile != nullptr && SetClipboardData(format, metafile) == nullptr) {
                DeleteEnhMetaFile(metafile);
            }
            continue;
        }
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(bytes.size(), 1));
        if (memory == nullptr) {
            return win32::last_error("GlobalAlloc", GetLastError());
        }
        if (void* target = GlobalLock(memory)) {
            if (!bytes.empty()) {
                std::memcpy(target, bytes.data(), bytes.size());
            }
            GlobalUnlock(memory);
        }
        if (SetClipboardData(format, memory) == nullptr) {
            GlobalFree(memory);
        }
    }
    return {};
}

}  // namespace dorvella::platform
