/*
 * Pins the tables that turn key and modifier names into Windows codes and flags, and the functions
 * that read them in both directions. The last test feeds held keys through a fake key state, so no
 * real keyboard is involved.
 */
#include "platform_integration/key_definitions.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "fake_keyboard.h"

namespace dorvella::keys {
namespace {

TEST(KeyDefinitions, KeyTableCoversEveryNamedKeyWithItsWindowsCode) {
    // 26 letters, 10 digits, 12 function keys and 30 other names make 78. Second names such as
    // "esc" count as entries of their own.
    EXPECT_EQ(VK_CODES.size(), 26u + 10u + 12u + 30u);
    const std::pair<const char*, int> table[] = {
        {"a", 65},
        {"o", 79},
        {"z", 90},
        {"0", 48},
        {"9", 57},
        {"f1", 112},
        {"f12", 123},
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
        {"'", 222},
        {"leftbracket", 219},
        {"rightbracket", 221},
    };
    for (const auto& [name, code] : table) {
        EXPECT_EQ(string_to_vk_code(name), code) << name;
    }
    // The flags are separate bits, so any combination has its own value between 0 and 15.
    EXPECT_EQ(MODIFIERS, (std::map<std::string, int, std::less<>>{
                             {"alt", 1}, {"ctrl", 2}, {"shift", 4}, {"win", 8}}));
}

TEST(KeyDefinitions, EveryCodeHasOneNormalNameThatLooksItUp) {
    // Several names can share a code: "esc" and "escape" both give 27, whose normal name is
    // "escape", and that must lead back to 27.
    for (const auto& [name, code] : VK_CODES) {
        const std::string normal = key_name(code);
        EXPECT_EQ(string_to_vk_code(normal), code) << name;
    }
    EXPECT_EQ(key_name(222), "quote");
    EXPECT_EQ(key_name(27), "escape");
    EXPECT_EQ(key_name(219), "lbracket");
    EXPECT_EQ(key_name(221), "rbracket");
    // A code without a named key gives an empty string.
    EXPECT_EQ(key_name(1), "");
}

TEST(KeyDefinitions, KeyLookupLowerCasesButDoesNotTrim) {
    EXPECT_EQ(string_to_vk_code("F5"), 116);
    EXPECT_EQ(string_to_vk_code("Esc"), 27);
    EXPECT_EQ(string_to_vk_code("PageDown"), 34);
    // Near misses.
    for (const char* unknown : {" a", "a ", "f13", "", "ctrl", "lbracket2"}) {
        // "ctrl" is a modifier and not a key, so it is as unknown here as "f13".
        EXPECT_EQ(string_to_vk_code(unknown), std::nullopt) << "'" << unknown << "'";
    }
}

TEST(KeyDefinitions, ModifierTextsAddTheFlagsOfKnownNamesOnly) {
    const std::pair<const char*, int> table[] = {
        {"Ctrl + Shift", 6}, {"ctrl+hyper", 2},          {"", 0},  {"WIN+ALT", 9}, {"alt+alt", 1},
        {" win ", 8},        {"ctrl+alt+shift+win", 15}, {"o", 0},
    };
    // "Ctrl + Shift" gives 2 + 4 = 6, and "alt+alt" stays 1 because a repeated flag is not counted
    // twice. Unknown parts are skipped without spoiling the rest, so "ctrl+hyper" is 2.
    for (const auto& [text, flags] : table) {
        EXPECT_EQ(modifier_string_to_flags(text), flags) << text;
    }
}

struct HeldCase {
    const char* name;
    // An initializer_list does not own its elements; they last here because the lists are written
    // directly into the local cases array.
    std::initializer_list<int> held;
    int state;
};

TEST(KeyDefinitions, ModifierStateReadsBothSidesOfEachModifier) {
    const HeldCase cases[] = {
        {"nothing", {}, 0},
        {"right alt alone", {VK_RMENU}, 1},
        {"left alt", {VK_LMENU}, 1},
        {"left ctrl and right win", {VK_LCONTROL, VK_RWIN}, 10},
        {"right ctrl, right shift", {VK_RCONTROL, VK_RSHIFT}, 6},
        {"both alts count once", {VK_LMENU, VK_RMENU}, 1},
        {"all eight",
         {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LSHIFT, VK_RSHIFT, VK_LWIN, VK_RWIN},
         15},
        // The generic codes are not consulted, nor are other keys.
        {"generic shift, ctrl, alt", {0x10, 0x11, 0x12}, 0},
        {"a letter", {'O'}, 0},
    };
    for (const HeldCase& c : cases) {
        testing::FakeKeyState state;
        state.hold(c.held);
        EXPECT_EQ(get_current_modifier_state(state), c.state) << c.name;
        // A single read lets both sides of the four modifiers come from the same moment.
        EXPECT_EQ(state.reads(), 1) << "one read of the key state per call";
    }
}

}  // namespace
}  // namespace dorvella::keys
