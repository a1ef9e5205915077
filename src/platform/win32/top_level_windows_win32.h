/*
 * Declares the Win32 form of the window interface, which holds no data of its own, so each call
 * asks Windows afresh.
 */
#pragma once

// The Windows top-level windows (see top_level_windows.h).

#include "platform/top_level_windows.h"

namespace dorvella::platform {

class Win32TopLevelWindows final : public TopLevelWindows {
public:
    std::vector<WindowId> enumerate() override;
    bool is_visible(WindowId window) override;
    std::string title(WindowId window) override;
    Result<void> restore(WindowId window) override;
    Result<void> bring_to_front(WindowId window) override;
    WindowId foreground() override;
    std::string class_name(WindowId window) override;
    // 0 if the window is gone; otherwise the id that process_name() takes.
    std::uint32_t process_id(WindowId window) override;
    Result<std::string> process_name(std::uint32_t process_id) override;
    bool is_responsive(WindowId window, int timeout_ms) override;
    Result<WindowRect> rectangle(WindowId window) override;
    Result<ScreenPoint> cursor_position() override;
};

}  // namespace dorvella::platform
