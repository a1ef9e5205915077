#pragma once

// Typing on a Wayland compositor through the virtual-keyboard protocol
// (zwp_virtual_keyboard_v1: sway, Hyprland, river and the other wlroots compositors). The
// keyboard carries a keymap of the program's own for each round of typing (keymap_wayland.h),
// so any Unicode character arrives, and its keys go to the surface that has the keyboard
// focus. The connection to the compositor ($WAYLAND_DISPLAY) is opened by the first typing and
// opened again after the compositor dropped it.

#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "platform/input_synthesis.h"
#include "platform/result.h"

namespace dorvella::platform::wayland {

class VirtualKeyboard {
public:
    // How long typing waits after a new keymap before its first key: the compositor hands the
    // keymap to the focused client, which must have it before the keys come.
    static constexpr std::chrono::milliseconds KEYMAP_SETTLE{30};

    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit VirtualKeyboard(Pause pause = {});
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Whether the compositor offers the protocol (connects to find out).
    bool available();

    // Types the events (see keymap_rounds) into the focused surface. The number of events
    // typed; 50 (not supported) without the protocol, 87 for an event it cannot type.
    Result<std::size_t> type(std::span<const KeyEvent> events);

    struct Connection;

private:
    Result<void> connect();

    Pause pause_;
    std::unique_ptr<Connection> connection_;
    // The modifiers held after the last typing: a chord may come one event per call
    // (keybd_event), Control down in one and V in the next.
    std::uint32_t held_ = 0;
};

}  // namespace dorvella::platform::wayland
