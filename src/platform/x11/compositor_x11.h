#pragma once

// A compositing manager on X11 owns the selection _NET_WM_CM_S<screen> (EWMH); asked of the
// shared connection at every call, so a manager that starts or stops is seen at the next one.

#include <memory>

#include "platform/compositor.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

class X11Compositor final : public Compositor {
public:
    explicit X11Compositor(std::shared_ptr<XConnection> connection)
        : connection_(std::move(connection)) {}

    Result<bool> running() override;

private:
    std::shared_ptr<XConnection> connection_;
};

}  // namespace dorvella::platform
