#pragma once

// Desktop composition cannot be turned off from Windows 8 on: a compositor always runs.

#include "platform/compositor.h"

namespace dorvella::platform {

class DwmCompositor final : public Compositor {
public:
    Result<bool> running() override { return true; }
};

}  // namespace dorvella::platform
