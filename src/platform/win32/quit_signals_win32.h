#pragma once

// Windows has no quit signals for a tray program (see quit_signals.h).

#include "platform/quit_signals.h"

namespace dorvella::platform {

class NoQuitSignals final : public QuitSignals {
public:
    Result<int> install() override;
    std::vector<int> take() override { return {}; }
    void uninstall() override {}
};

}  // namespace dorvella::platform
