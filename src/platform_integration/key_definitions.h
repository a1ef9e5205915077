#pragma once

// The vocabulary of the global hotkeys: the key names a hotkey text may end with and their
// Windows virtual-key codes, the four modifier names and their flags, the Windows constants the
// keyboard hook works with, and the reading of the modifiers held down right now.
//
// This is the one key table of the program: the settings dialog checks hotkey texts and the
// hotkey manager registers them through the same names (platform_integration/hotkey.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_hook.h"

namespace dorvella::keys {

// Windows constants of the low-level keyboard hook (values as in the Windows SDK).
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = platform::HOOK_CODE_ACTION;
inline constexpr int WM_KEYDOWN = platform::HOOK_MESSAGE_KEY_DOWN;
inline constexpr int WM_KEYUP = platform::HOOK_MESSAGE_KEY_UP;
inline constexpr int WM_SYSKEYDOWN = platform::HOOK_MESSAGE_SYS_KEY_DOWN;
inline constexpr int WM_SYSKEYUP = platform::HOOK_MESSAGE_SYS_KEY_UP;

// The side-specific modifier keys.
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;

// Modifier name -> flag (the values of Windows' MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN).
extern const std::map<std::string, int, std::less<>> MODIFIERS;

// Key name (lower case) -> virtual-key code.
extern const std::map<std::string, int, std::less<>> VK_CODES;

// The normal name of a virtual-key code ("quote" for 222, "escape" for 27, "lbracket" for
// 219); "" for a code without a name.
std::string key_name(int vk_code);

// The flags of the modifiers held down at this moment, read from the side-specific keys
// (either side counts): ctrl, alt, shift, win. The physical state now, not the state recorded
// with the key event being handled.
int get_current_modifier_state(platform::KeyState& key_state);

// The virtual-key code of a key name after lower-casing it (no other normalisation: " a" is
// unknown); nothing for an unknown name.
std::optional<int> string_to_vk_code(std::string_view key_string);

// Lower-cases, splits at "+", trims each part and adds the flag of every modifier name; other
// parts are ignored. "" gives 0.
int modifier_string_to_flags(std::string_view modifier_string);

}  // namespace dorvella::keys
