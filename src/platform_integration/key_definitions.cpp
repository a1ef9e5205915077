/*
 * Turns key and modifier names into Windows codes and flags, turns codes back into names, and
 * reads which modifiers are held down. The lookups work on two constant tables whose keys are
 * lower case, so incoming text is lower-cased before it is compared. Reading the held modifiers
 * does not use the tables; it asks the key state object passed in.
 */
#include "platform_integration/key_definitions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "utils/ascii.h"

namespace dorvella::keys {

namespace {

std::string_view trim(std::string_view text) {
    // The cast matters: std::isspace is undefined for a negative char, which a UTF-8 byte can be.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::map<std::string, int, std::less<>> make_vk_codes() {
    std::map<std::string, int, std::less<>> codes;
    for (char c = 'a'; c <= 'z'; ++c) {
        // For example 'c' gives 65 + 2 = 67.
        codes.emplace(std::string(1, c), 65 + (c - 'a'));
    }
    for (char c = '0'; c <= '9'; ++c) {
        codes.emplace(std::string(1, c), 48 + (c - '0'));
    }
    for (int f = 1; f <= 12; ++f) {
        // "f1" gives 112 and "f12" gives 123.
        codes.emplace("f" + std::to_string(f), 111 + f);
    }
    codes.insert({
        {"space", 32},
        {"enter", 13},
        {"escape", 27},
        {"esc", 27},
        {"tab", 9},
        {"backspace", 8},
        {"delete", 46},
        {"insert", 45},
        {"home", 36},
        {"end", 35},
        {"pageup", 33},
        {"pagedown", 34},
        {"up", 38},
        {"down", 40},
        {"left", 37},
        {"right", 39},
        {"semicolon", 186},
        {"equals", 187},
        {"comma", 188},
        {"minus", 189},
        {"period", 190},
        {"slash", 191},
        {"grave", 192},
        {"lbracket", 219},
        {"backslash", 220},
        {"rbracket", 221},
        {"quote", 222},
        // Second spellings of the same keys.
        {"'", 222},
        {"leftbracket", 219},
        {"rightbracket", 221},
    });
    return codes;
}

}  // namespace

const std::map<std::string, int, std::less<>> MODIFIERS = {
    {"alt", platform::KEY_MODIFIER_ALT},
    {"ctrl", platform::KEY_MODIFIER_CTRL},
    {"shift", platform::KEY_MODIFIER_SHIFT},
    {"win", platform::KEY_MODIFIER_WIN},
};

// Filled during static initialisation, so code in another source file must not rely on this table
// before main() starts.
const std::map<std::string, int, std::less<>> VK_CODES = make_vk_codes();

int get_current_modifier_state(platform::KeyState& key_state) {
    // In the order ctrl, alt, shift, win; two keys each.
    static constexpr std::array<int, 8> KEYS = {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU,
                                                VK_LSHIFT,   VK_RSHIFT,   VK_LWIN,  VK_RWIN};
    // FLAGS[i] belongs to KEYS[2 * i] and KEYS[2 * i + 1], so both arrays must keep the same
    // order.
    static constexpr std::array<int, 4> FLAGS = {
        platform::KEY_MODIFIER_CTRL, platform::KEY_MODIFIER_ALT, platform::KEY_MODIFIER_SHIFT,
        platform::KEY_MODIFIER_WIN};
    bool down[KEYS.size()] = {};
    key_state.read(KEYS, down);
    int state = 0;
    for (std::size_t i = 0; i < FLAGS.size(); ++i) {
        // For i = 2 this looks at down[4] and down[5], the two shift keys.
        if (down[2 * i] || down[2 * i + 1]) {
            state |= FLAGS[i];
        }
    }
    return state;
}

std::optional<int> string_to_vk_code(std::string_view key_string) {
    auto found = VK_CODES.find(ascii_lower(key_string));
    if (found == VK_CODES.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string key_name(int vk_code) {
    // The first name in the table's order, except the second spellings.
    static constexpr std::string_view ALIASES[] = {"esc", "'", "leftbracket", "rightbracket"};
    // Codes 27 and 222 show why the aliases are skipped: "esc" sorts before "escape" and "'"
    // before "quote", so the plain first match would be the second spelling.
    for (const auto& [name, code] : VK_CODES) {
        if (code == vk_code &&
            std::find(std::begin(ALIASES), std::end(ALIASES), name) == std::end(ALIASES)) {
            return name;
        }
    }
    return {};
}

int modifier_string_to_flags(std::string_view modifier_string) {
    // Kept in a local variable because `rest` and `part` are views into it.
    std::string text = ascii_lower(modifier_string);
    int flags = 0;
    std::string_view rest = text;
    for (;;) {
        std::size_t plus = rest.find('+');
        // Without a further "+", `plus` is npos and the part is all that remains. "Ctrl + Shift"
        // gives "ctrl" and then "shift".
        std::string_view part = trim(rest.substr(0, plus));
        if (auto found = MODIFIERS.find(part); found != MODIFIERS.end()) {
            flags |= found->second;
        }
        if (plus == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(plus + 1);
    }
    return flags;
}

}  // namespace dorvella::keys
