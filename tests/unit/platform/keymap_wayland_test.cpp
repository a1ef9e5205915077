// The program's own keymap for typing on Wayland: which keys a batch of key events becomes, and
// the keymap text the compositor and the target compile.

#include "platform/wayland/keymap_wayland.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"

namespace dorvella::platform::wayland {
namespace {

using Kind = Keystroke::Kind;

// The events the program sends for `text`: each UTF-16 code unit down and up.
std::vector<KeyEvent> typed(const std::u16string& text) {
    // A character beyond the BMP becomes two units and so four events: U+1F600 arrives as d83d
    // down, d83d up, de00 down, de00 up. keymap_rounds therefore has to join the pair across the
    // key-up that lies between its halves.
    std::vector<KeyEvent> events;
    for (char16_t unit : text) {
        const auto code = static_cast<std::uint16_t>(unit);
        events.push_back({0, code, KEY_EVENT_UNICODE});
        events.push_back({0, code, KEY_EVENT_UNICODE | KEY_EVENT_KEYUP});
    }
    return events;
}

// The key is an index into the symbols of its own round, counted from 0, and not a keycode. The
// modifier mask of a key stroke stays 0.
Keystroke down(std::size_t key) {
    return {Kind::Key, key, true, 0};
}
Keystroke up(std::size_t key) {
    return {Kind::Key, key, false, 0};
}
// The mask is the whole set held after the change, not the modifier that changed: letting go of
// Shift while Control is down is mods(MODIFIER_CONTROL), and letting go of the last one is
// mods(0).
Keystroke mods(std::uint32_t held) {
    return {Kind::Modifiers, 0, false, held};
}

TEST(WaylandKeymap, EveryCharacterGetsAKeyOfItsOwnOnce) {
    auto rounds = keymap_rounds(typed(u"aba é你😀"));
    ASSERT_TRUE(rounds.ok());
    ASSERT_EQ(rounds->size(), 1u);
    const KeymapRound& round = (*rounds)[0];
    // Symbols stand in the order of their first use. The second 'a' adds none and presses key 0
    // again, so seven characters need six keys and fourteen strokes.
    EXPECT_EQ(round.symbols,
              (std::vector<std::string>{"U0061", "U0062", "U0020", "U00E9", "U4F60", "U1F600"}));
    // The surrogate pair is one character, typed once.
    EXPECT_EQ(round.strokes,
              (std::vector<Keystroke>{down(0), up(0), down(1), up(1), down(0), up(0), down(2),
                                      up(2), down(3), up(3), down(4), up(4), down(5), up(5)}));
}

TEST(WaylandKeymap, ControlAndShiftAreModifiersAndLettersKeys) {
    const std::vector<KeyEvent> paste = {
        {VIRTUAL_KEY_CONTROL, 0, 0},
        {VIRTUAL_KEY_SHIFT, 0, 0},
        {VIRTUAL_KEY_V, 0, 0},
        {VIRTUAL_KEY_V, 0, KEY_EVENT_KEYUP},
        {VIRTUAL_KEY_SHIFT, 0, KEY_EVENT_KEYUP},
        {VIRTUAL_KEY_CONTROL, 0, KEY_EVENT_KEYUP},
    };
    auto rounds = keymap_rounds(paste);
    ASSERT_TRUE(rounds.ok());
    ASSERT_EQ(rounds->size(), 1u);
    // The modifiers take no key of the keymap, and V stays the lower-case symbol although Shift is
    // held, because Shift travels as a modifier stroke.
    EXPECT_EQ((*rounds)[0].symbols, std::vector<std::string>{"v"});
    EXPECT_EQ(
        (*rounds)[0].strokes,
        (std::vector<Keystroke>{mods(MODIFIER_CONTROL), mods(MODIFIER_CONTROL | MODIFIER_SHIFT),
                                down(0), up(0), mods(MODIFIER_CONTROL), mods(0)}));
}

// A chord given one event per call (keybd_event): the modifiers held before stay held.
TEST(WaylandKeymap, ModifiersHeldBeforeStayHeld) {
    const std::vector<KeyEvent> shift_down = {{VIRTUAL_KEY_SHIFT, 0, 0}};
    // The second argument is the mask held before this batch. Control came down in an earlier
    // call, so Shift down must give both bits and not Shift alone.
    auto rounds = keymap_rounds(shift_down, MODIFIER_CONTROL);
    ASSERT_TRUE(rounds.ok());
    EXPECT_EQ((*rounds)[0].strokes,
              std::vector<Keystroke>{mods(MODIFIER_CONTROL | MODIFIER_SHIFT)});
    const std::vector<KeyEvent> control_up = {{VIRTUAL_KEY_CONTROL, 0, KEY_EVENT_KEYUP}};
    rounds = keymap_rounds(control_up, MODIFIER_CONTROL | MODIFIER_SHIFT);
    ASSERT_TRUE(rounds.ok());
    // Control up clears its own bit and leaves the Shift it found.
    EXPECT_EQ((*rounds)[0].strokes, std::vector<Keystroke>{mods(MODIFIER_SHIFT)});
}

// More distinct characters than one keymap holds: a new keymap between two keys, the keys of
// each round numbered from the first again.
TEST(WaylandKeymap, ManyCharactersAreTypedInRounds) {
    std::u16string text;
    for (char16_t c = 0x4e00; c < 0x4e00 + KEYMAP_MAX_KEYS + 10; ++c) {
        text.push_back(c);
    }
    auto rounds = keymap_rounds(typed(text));
    ASSERT_TRUE(rounds.ok());
    ASSERT_EQ(rounds->size(), 2u);
    EXPECT_EQ((*rounds)[0].symbols.size(), KEYMAP_MAX_KEYS);
    EXPECT_EQ((*rounds)[1].symbols.size(), 10u);
    EXPECT_EQ((*rounds)[1].symbols.front(), "U4EF0");  // 0x4e00 + 240
    EXPECT_EQ((*rounds)[1].strokes.front(), down(0));
    // Ten characters are left for the second round, with a down and an up for each.
    EXPECT_EQ((*rounds)[1].strokes.size(), 20u);
}

TEST(WaylandKeymap, WhatCannotBeTypedIsRefused) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> events;
    };
    // An unpaired surrogate is refused at the end of the text as well as before another character.
    // One event that cannot be typed fails the whole batch, the 'a' ahead of it included.
    const std::vector<Case> cases = {
        {"lone_high_surrogate", typed(u"a\xd83d")},
        {"lone_low_surrogate", typed(u"\xde00z")},
        {"control_character", typed(u"\x1b")},
        {"virtual_key_without_keysym", {{0x70 /* F1 */, 0, 0}}},
    };
    for (const Case& c : cases) {
        auto rounds = keymap_rounds(c.events);
        ASSERT_FALSE(rounds.ok()) << c.name;
        EXPECT_EQ(rounds.error().code, ERROR_CODE_INVALID_PARAMETER) << c.name;
    }
}

TEST(WaylandKeymap, LineBreaksAndTabsAreTheirKeys) {
    EXPECT_EQ(keysym_name_of(U'\n'), "Return");
    EXPECT_EQ(keysym_name_of(U'\t'), "Tab");
    EXPECT_EQ(keysym_name_of(U'\x7f'), std::nullopt);
    // The highest code point is still typed. Names carry at least four hex digits and grow when
    // needed: U0061, U1F600, U10FFFF.
    EXPECT_EQ(keysym_name_of(U'\U0010FFFF'), "U10FFFF");
}

TEST(WaylandKeymap, KeymapTextPutsKeyIOnKeycodeIPlusNine) {
    // Index 0 (U4F60) becomes <K1> on keycode 9 and index 1 (v) becomes <K2> on keycode 10, so the
    // index used in the strokes is one less than the key's number in its name.
    const std::string text = keymap_text({"U4F60", "v"});
    for (const char* part :
         {"xkb_keycodes \"dorvella\" {", "minimum = 8;", "<K1> = 9;", "<K2> = 10;",
          "key <K1> {[ U4F60 ]};", "key <K2> {[ v ]};", "include \"complete\""}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

}  // namespace
}  // namespace dorvella::platform::wayland
