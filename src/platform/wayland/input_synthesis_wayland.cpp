#include "platform/wayland/input_synthesis_wayland.h"

#include <utility>

namespace dorvella::platform {

WaylandInputSynthesis::WaylandInputSynthesis(std::shared_ptr<InputSynthesis> x11,
                                             std::shared_ptr<TopLevelWindows> x_windows,
                                             std::shared_ptr<wayland::VirtualKeyboard> keyboard)
    : x11_(std::move(x11)), x_windows_(std::move(x_windows)), keyboard_(std::move(keyboard)) {}

bool WaylandInputSynthesis::x_window_in_front() {
    return x_windows_->foreground() != 0;
}

Result<std::size_t> WaylandInputSynthesis::send_input(std::span<const KeyEvent> events) {
    if (x_window_in_front()) {
        return x11_->send_input(events);
    }
    return keyboard_->type(events);
}

void WaylandInputSynthesis::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                        std::uint32_t flags) {
    if (x_window_in_front()) {
        x11_->keybd_event(virtual_key, scan, flags);
        return;
    }
    const KeyEvent event{virtual_key, scan, flags};
    static_cast<void>(keyboard_->type(std::span(&event, 1)));
}

unsigned WaylandInputSynthesis::map_virtual_key(unsigned virtual_key) {
    return x11_->map_virtual_key(virtual_key);
}

bool WaylandInputSynthesis::types_in_one_batch(std::span<const KeyEvent> events) {
    // The virtual keyboard's keymap holds every character of a batch (or it changes keymaps
    // between keys it has let go, which no reader can misread).
    return x_window_in_front() ? x11_->types_in_one_batch(events) : true;
}

bool WaylandInputSynthesis::available() {
    return x11_->available() || keyboard_->available();
}

void WaylandInputSynthesis::restore_keyboard() {
    x11_->restore_keyboard();
}

TypingReach WaylandInputSynthesis::reach() {
    return TypingReach{true, keyboard_->available()};
}

}  // namespace dorvella::platform
