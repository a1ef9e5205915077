/*
 * Declares the Windows keyboard typing backend, in which send_input passes a whole span of key
 * events to the system in one call and keybd_event sends a single one.
 */
#pragma once

// The Windows input synthesis: SendInput, keybd_event, MapVirtualKeyW (see input_synthesis.h).

#include "platform/input_synthesis.h"

namespace dorvella::platform {

class Win32InputSynthesis final : public InputSynthesis {
public:
    Result<std::size_t> send_input(std::span<const KeyEvent> events) override;
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override;
    unsigned map_virtual_key(unsigned virtual_key) override;
    bool types_in_one_batch(std::span<const KeyEvent>) override { return true; }
    bool available() override;
    // Nothing to undo: no method here changes the keyboard mapping.
    void restore_keyboard() override {}
};

}  // namespace dorvella::platform
