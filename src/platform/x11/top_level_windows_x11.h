/*
 * Declares the window backend that sends its X requests over a connection shared with other
 * backends. It keeps no window data between calls: window ids come from the caller and are looked
 * up afresh, so an id may have gone stale by the time it is used.
 */
#pragma once

// The Linux top-level windows: EWMH over the shared X connection (see top_level_windows.h).

#include <memory>

#include "platform/top_level_windows.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

class X11TopLevelWindows final : public TopLevelWindows {
public:
    explicit X11TopLevelWindows(std::shared_ptr<XConnection> connection)
        : connection_(std::move(connection)) {}

    std::vector<WindowId> enumerate() override;
    bool is_visible(WindowId window) override;
    std::string title(WindowId window) override;
    Result<void> restore(WindowId window) override;
    Result<void> bring_to_front(WindowId window) override;
    WindowId foreground() override;
    std::string class_name(WindowId window) override;
    std::uint32_t process_id(WindowId window) override;
    Result<std::string> process_name(std::uint32_t process_id) override;
    bool is_responsive(WindowId window, int timeout_ms) override;
    Result<WindowRect> rectangle(WindowId window) override;
    Result<ScreenPoint> cursor_position() override;

private:
    // Call both helpers with an error trap set and a display that is not null.
    bool has_window_manager(Display* display);
    bool answers_ping(Display* display, Window window, int timeout_ms);

    // Shared ownership keeps the connection alive for as long as this object exists.
    std::shared_ptr<XConnection> connection_;
};

}  // namespace dorvella::platform
