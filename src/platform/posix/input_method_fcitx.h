#pragma once

// The fcitx5 input method of the desktop session, as far as typing needs it: whether it
// composes the keys the focused window gets (Pinyin, say, turning Latin letters into
// candidates and punctuation into full-width forms), and switching that off and on again.
// Through fcitx5's own controller on the session bus (org.fcitx.Fcitx5 /controller,
// org.fcitx.Fcitx.Controller1: State, Activate, Deactivate), which acts on the input context
// that has the focus. A bus or an fcitx5 that is not there means no input method: nothing is
// started for the question (no bus activation).
//
// The calls wait for the answer (at most CALL_TIMEOUT each), so callers on a thread with an
// event loop make them on another thread.

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/posix/bus_connection_posix.h"
#include "platform/posix/input_method_switch.h"

namespace dorvella::platform {

class FcitxInputMethod final : public InputMethodSwitch {
public:
    static constexpr std::chrono::milliseconds CALL_TIMEOUT{500};

    // Whether the focused input context composes (fcitx5's state 2); nothing when no fcitx5
    // answers.
    std::optional<bool> active() override;
    // Switches composing off or on for the focused input context; false when no fcitx5
    // answered.
    bool set_active(bool on) override;

private:
    std::mutex mutex_;
    BusConnection bus_;  // guarded by mutex_
};

}  // namespace dorvella::platform
