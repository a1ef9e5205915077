#pragma once

// Typing in a Wayland session. Windows of X11 programs (through XWayland, the floating window
// among them) take XTest's events as on an X11 desktop; a Wayland-native window in front (no
// X window has the focus then: XWayland's _NET_ACTIVE_WINDOW is None) takes the events of the
// program's virtual keyboard. Where the compositor offers no virtual keyboard (GNOME, KDE
// Plasma), typing into a Wayland-native window fails with 50 (not supported), and the caller
// falls back to the clipboard.

#include <memory>

#include "platform/input_synthesis.h"
#include "platform/top_level_windows.h"
#include "platform/wayland/virtual_keyboard_wayland.h"

namespace dorvella::platform {

class WaylandInputSynthesis final : public InputSynthesis {
public:
    WaylandInputSynthesis(std::shared_ptr<InputSynthesis> x11,
                          std::shared_ptr<TopLevelWindows> x_windows,
                          std::shared_ptr<wayland::VirtualKeyboard> keyboard);

    Result<std::size_t> send_input(std::span<const KeyEvent> events) override;
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override;
    unsigned map_virtual_key(unsigned virtual_key) override;
    bool types_in_one_batch(std::span<const KeyEvent> events) override;
    bool available() override;
    void restore_keyboard() override;
    TypingReach reach() override;

private:
    // An X window has the focus: XTest reaches it.
    bool x_window_in_front();

    std::shared_ptr<InputSynthesis> x11_;
    std::shared_ptr<TopLevelWindows> x_windows_;
    std::shared_ptr<wayland::VirtualKeyboard> keyboard_;
};

}  // namespace dorvella::platform
