/*
 * Reports whether the default screen's compositing selection has an owner, holding the
 * connection's lock for the whole query.
 */
#include "platform/x11/compositor_x11.h"

#include <mutex>
#include <string>

namespace dorvella::platform {

Result<bool> X11Compositor::running() {
    std::lock_guard lock(connection_->mutex());
    Display* display = connection_->display();
    if (display == nullptr) {
        return XConnection::no_display("XGetSelectionOwner");
    }
    // Screen 0 gives "_NET_WM_CM_S0".
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, connection_->atom(selection.c_str())) != None;
}

}  // namespace dorvella::platform
