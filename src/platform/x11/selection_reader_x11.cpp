#include "platform/x11/selection_reader_x11.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/error_codes.h"

// The connection's resource mask; the header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace dorvella::platform {

namespace {

// The property of the reader's window that the owner writes the text to.
constexpr const char* kProperty = "DORVELLA_SELECTION";

std::string latin1_to_utf8(const unsigned char* data, unsigned long length) {
    std::string text;
    text.reserve(length);
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// Whether two window ids belong to the same X client: the server hands each client a range of
// ids that differ only in the bits of the resource mask.
bool same_client(Display* display, Window first, Window second) {
    const XID mask = display->resource_mask;
    return (first & ~mask) == (second & ~mask);
}

}  // namespace

X11SelectionReader::X11SelectionReader(StepWait step_wait) : step_wait_(std::move(step_wait)) {}

X11SelectionReader::~X11SelectionReader() {
    std::lock_guard lock(connection_.mutex());
    if (requestor_ != 0) {
        if (Display* display = connection_.display()) {
            XDestroyWindow(display, requestor_);
        }
    }
}

Window X11SelectionReader::requestor(Display* display) {
    if (requestor_ == 0) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        requestor_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0,
                                   InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    }
    return requestor_;
}

Result<std::uint32_t> X11SelectionReader::clipboard_sequence() {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "clipboard_sequence",
                   "X11 keeps no count of clipboard changes"};
}

Result<std::optional<std::string>> X11SelectionReader::read(WindowId foreground,
                                                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window window = 0;
    Atom utf8 = None;
    {
        std::lock_guard lock(connection_.mutex());
        Display* display = connection_.display();
        if (!display) {
            return XConnection::no_display("XConvertSelection");
        }
        const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
        if (owner == None || foreground == 0 ||
            !same_client(display, owner, static_cast<Window>(foreground))) {
            return std::optional<std::string>();
        }
        window = requestor(display);
        utf8 = connection_.atom("UTF8_STRING");
    }
    Result<std::optional<std::string>> text = convert(utf8, window, deadline);
    if (text && !*text) {
        // An owner that offers no UTF-8 may still offer Latin-1 text.
        text = convert(XA_STRING, window, deadline);
    }
    return text;
}

Result<std::optional<std::string>> X11SelectionReader::convert(
    Atom target, Window window, std::chrono::steady_clock::time_point deadline) {
    Atom property = None;
    {
        std::lock_guard lock(connection_.mutex());
        Display* display = connection_.display();
        property = connection_.atom(kProperty);
        XDeleteProperty(display, window, property);
        XConvertSelection(display, XA_PRIMARY, target, property, window, CurrentTime);
        XFlush(display);
    }
    for (;;) {
        {
            std::lock_guard lock(connection_.mutex());
            Display* display = connection_.display();
            XEvent event{};
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
                if (event.xselection.property == None) {
                    return std::optional<std::string>();  // the owner has no such text
                }
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                const int status =
                    XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True,
                                       AnyPropertyType, &type, &format, &items, &after, &data);
                std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
                if (status != Success) {
                    return OsError{ERROR_CODE_GEN_FAILURE, "XGetWindowProperty",
                                   "The selection's text could not be read"};
                }
                if (type == connection_.atom("INCR")) {
                    // Sent in pieces: a selection of some hundred kilobytes, no text to work on.
                    return OsError{ERROR_CODE_MORE_DATA, "XConvertSelection",
                                   "The selection is too large"};
                }
                if (format != 8 || items == 0 || data == nullptr) {
                    return std::optional<std::string>();
                }
                if (type == XA_STRING) {
                    return std::optional<std::string>(latin1_to_utf8(data, items));
                }
                return std::optional<std::string>(
                    std::string(reinterpret_cast<const char*>(data), items));
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return OsError{ERROR_CODE_SEM_TIMEOUT, "XConvertSelection",
                           "The selection's owner did not answer in time"};
        }
        if (step_wait_) {
            step_wait_(std::min(left, STEP));
        } else {
            pollfd descriptor{connection_.descriptor(), POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(left.count()));
        }
    }
}

}  // namespace dorvella::platform
