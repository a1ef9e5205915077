#pragma once

// The keyboard the program types through on a Wayland compositor: a keymap of its own, one
// key per symbol it is about to type, so that any Unicode character arrives whatever layout
// the user has. A batch of key events becomes keystrokes on that keymap.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform/result.h"

namespace dorvella::platform::wayland {

// Modifier bits of the modifiers request: XKB's real modifiers, in their fixed order.
inline constexpr std::uint32_t MODIFIER_SHIFT = 1u << 0;
inline constexpr std::uint32_t MODIFIER_CONTROL = 1u << 2;

// The most keys one keymap carries; a batch with more distinct symbols is typed in rounds.
inline constexpr std::size_t KEYMAP_MAX_KEYS = 240;

// One step on the program's keyboard: a key of the keymap (by its index) pressed or released,
// or the modifiers held from now on.
struct Keystroke {
    enum class Kind { Key, Modifiers } kind = Kind::Key;
    std::size_t key = 0;          // index into the round's symbols
    bool pressed = false;         // Key
    std::uint32_t modifiers = 0;  // Modifiers
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// A keymap and the keystrokes typed on it.
struct KeymapRound {
    std::vector<std::string> symbols;  // XKB keysym names, one per key, in key order
    std::vector<Keystroke> strokes;
};

// The keysym name of a character ("U4F60", "U1F600"; "Return" and "Tab" for line feed and
// tab); nothing for a code point that is no character (a control character, a surrogate).
std::optional<std::string> keysym_name_of(char32_t character);

// The keysym name of a virtual key the program sends (letters, digits, Enter, Insert); nothing
// for one it has no key for. Control and Shift are modifiers, not keys.
std::optional<std::string> keysym_name_of_virtual_key(std::uint16_t virtual_key);

// The rounds that type `events` (KEY_EVENT_UNICODE events as UTF-16 code units, surrogate
// pairs joined; VK_CONTROL and VK_SHIFT as modifiers, on top of `held` from earlier events;
// other virtual keys by keysym), at most KEYMAP_MAX_KEYS keys each. An error (87) for an event
// it cannot type (a lone surrogate, a virtual key without a keysym).
Result<std::vector<KeymapRound>> keymap_rounds(std::span<const KeyEvent> events,
                                               std::uint32_t held = 0);

// The XKB keymap text (xkb_v1) for `symbols`: key i on the XKB keycode i + 9, that is the
// evdev key code i + 1.
std::string keymap_text(const std::vector<std::string>& symbols);

}  // namespace dorvella::platform::wayland
