#pragma once

// Where the letter and digit keys sit on the keyboard, independent of what the current layout
// puts on them. A Windows virtual-key code for a letter or digit names the key by its place
// when the layout has no Latin letters (a Cyrillic or Greek layout, say): "ctrl+alt+o" is then
// the key where a US keyboard has O. The X server names its keys by place (XKB key names:
// AC01 is where US has A, AE01 where it has 1), so the places are read from there.

#include <array>

using Display = struct _XDisplay;

namespace dorvella::platform {

class KeyPositions {
public:
    // Reads the server's key names; knows no place when XKB is not available.
    static KeyPositions read(Display* display);

    // The keycode at the US place of a letter ('A'..'Z') or digit ('0'..'9') code; 0 for any
    // other code or a place this keyboard does not have.
    unsigned int keycode_of(int vk_code) const;
    // The letter or digit code of the key at `keycode`'s place; 0 for any other key.
    int vk_of(unsigned int keycode) const;

private:
    // Letters 'A'..'Z' at 0..25, digits '0'..'9' at 26..35; 0 where unknown.
    std::array<unsigned int, 36> keycodes_{};
};

}  // namespace dorvella::platform
