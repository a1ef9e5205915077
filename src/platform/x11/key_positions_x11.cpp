#include "platform/x11/key_positions_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string_view>

namespace dorvella::platform {

namespace {

// The US keys of the four rows of letters and digits, by XKB row name, left to right
// (AE01 is "1", AD01 "Q", AC01 "A", AB01 "Z").
struct Row {
    std::string_view name;
    std::string_view keys;
};
constexpr Row ROWS[] = {
    {"AE", "1234567890"}, {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};

// The index into the table of a letter or digit code; -1 for any other code.
int slot_of(int vk_code) {
    if (vk_code >= 'A' && vk_code <= 'Z') {
        return vk_code - 'A';
    }
    if (vk_code >= '0' && vk_code <= '9') {
        return 26 + (vk_code - '0');
    }
    return -1;
}

// The letter or digit at an XKB key name such as "AC01"; 0 for any other name.
int vk_at_place(std::string_view name) {
    if (name.size() != 4 || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') {
        return 0;
    }
    const int column = (name[2] - '0') * 10 + (name[3] - '0');
    for (const Row& row : ROWS) {
        if (name.substr(0, 2) == row.name && column >= 1 &&
            static_cast<std::size_t>(column) <= row.keys.size()) {
            return row.keys[static_cast<std::size_t>(column - 1)];
        }
    }
    return 0;
}

}  // namespace

KeyPositions KeyPositions::read(Display* display) {
    KeyPositions positions;
    if (display == nullptr) {
        return positions;
    }
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (keyboard == nullptr) {
        return positions;
    }
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr &&
        keyboard->names->keys != nullptr) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const char* name = keyboard->names->keys[code].name;
            const int slot =
                slot_of(vk_at_place(std::string_view(name, ::strnlen(name, XkbKeyNameLength))));
            if (slot >= 0 && positions.keycodes_[static_cast<std::size_t>(slot)] == 0) {
                positions.keycodes_[static_cast<std::size_t>(slot)] =
                    static_cast<unsigned int>(code);
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return positions;
}

unsigned int KeyPositions::keycode_of(int vk_code) const {
    const int slot = slot_of(vk_code);
    return slot < 0 ? 0 : keycodes_[static_cast<std::size_t>(slot)];
}

int KeyPositions::vk_of(unsigned int keycode) const {
    if (keycode == 0) {
        return 0;
    }
    for (std::size_t slot = 0; slot < keycodes_.size(); ++slot) {
        if (keycodes_[slot] == keycode) {
            return slot < 26 ? 'A' + static_cast<int>(slot) : '0' + static_cast<int>(slot - 26);
        }
    }
    return 0;
}

}  // namespace dorvella::platform
