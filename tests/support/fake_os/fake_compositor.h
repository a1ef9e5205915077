#pragma once

// The compositor question as told: by default a compositing manager runs. Counts the
// questions, so a test can see when the window asked.

#include "platform/compositor.h"

namespace dorvella::testing {

struct FakeCompositor final : platform::Compositor {
    platform::Result<bool> answer = true;
    int asked = 0;

    platform::Result<bool> running() override {
        ++asked;
        return answer;
    }
};

}  // namespace dorvella::testing
