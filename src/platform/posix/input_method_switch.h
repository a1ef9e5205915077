#pragma once

// An input method that composes keys (Pinyin, say), as typing needs to see it: whether it
// composes what the focused window gets, and switching that off and on again. The calls may
// wait on another process.

#include <optional>

namespace dorvella::platform {

class InputMethodSwitch {
public:
    virtual ~InputMethodSwitch() = default;
    // Whether the focused window's keys are composed; nothing when no input method answers.
    virtual std::optional<bool> active() = 0;
    // Composing off or on for the focused window; false when the input method did not answer.
    virtual bool set_active(bool on) = 0;
};

}  // namespace dorvella::platform
