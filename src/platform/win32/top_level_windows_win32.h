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
};

}  // namespace dorvella::platform
