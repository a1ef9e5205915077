// The low-level keyboard hook and the key state on synthesised input: the hook sees SendInput's
// events, swallows the one it is told to (notepad, in front, never gets it), and
// GetAsyncKeyState tells the modifiers held while the hook looks at a key press.

// Before <windows.h>: it names its constants like the Windows macros (WM_KEYDOWN, ...).
#include "platform_integration/key_definitions.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/win32/input_synthesis_win32.h"
#include "platform/win32/keyboard_hook_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

using platform::HOOK_MESSAGE_KEY_DOWN;
using platform::HOOK_MESSAGE_KEY_UP;
using platform::HOOK_MESSAGE_SYS_KEY_DOWN;
using platform::HookVerdict;
using platform::KeyboardEvent;
using platform::KeyEvent;

class KeyboardHookWin32 : public NotepadTest {
protected:
    std::vector<KeyEvent> press_each(std::initializer_list<std::uint16_t> keys) {
        std::vector<KeyEvent> events;
        for (std::uint16_t key : keys) {
            const std::uint16_t one[] = {key};
            auto chord = chord_events(input_, one);
            events.insert(events.end(), chord.begin(), chord.end());
        }
        return events;
    }

    platform::Win32KeyboardHook hook_;
    platform::Win32InputSynthesis input_;
    platform::Win32KeyState key_state_;
};

TEST_F(KeyboardHookWin32, SeesSynthesisedKeysAndSwallowsTheChosenPress) {
    std::vector<std::pair<std::uint32_t, int>> seen;  // (virtual key, message)
    std::vector<std::uint32_t> flags;
    auto handle =
        hook_.install({[&](const KeyboardEvent& event) {
                           seen.emplace_back(event.vk_code, event.message);
                           flags.push_back(event.flags);
                           return event.vk_code == 'B' && event.message == HOOK_MESSAGE_KEY_DOWN
                                      ? HookVerdict::SWALLOW
                                      : HookVerdict::PASS_ON;
                       },
                       {}});
    ASSERT_TRUE(handle) << platform::to_string(handle.error());

    const auto events = press_each({'A', 'B', 'C'});
    auto sent = input_.send_input(events);
    ASSERT_TRUE(sent) << platform::to_string(sent.error());
    EXPECT_EQ(*sent, events.size());
    pump_until([&] { return seen.size() >= 6 && notepad().text() == L"ac"; }, 5000);

    const std::vector<std::pair<std::uint32_t, int>> expected = {
        {'A', HOOK_MESSAGE_KEY_DOWN}, {'A', HOOK_MESSAGE_KEY_UP},   {'B', HOOK_MESSAGE_KEY_DOWN},
        {'B', HOOK_MESSAGE_KEY_UP},   {'C', HOOK_MESSAGE_KEY_DOWN}, {'C', HOOK_MESSAGE_KEY_UP},
    };
    EXPECT_EQ(seen, expected);
    for (std::uint32_t f : flags) {
        EXPECT_TRUE(f & LLKHF_INJECTED) << "flags " << f;
    }
    // The swallowed key-down never reached notepad; its key-up went on and typed nothing.
    EXPECT_EQ(notepad().text(), L"ac");

    // A second hook while one is installed is refused; once removed, the hook sees nothing more.
    auto second = hook_.install({[](const KeyboardEvent&) { return HookVerdict::PASS_ON; }, {}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(hook_.uninstall(*handle));
    EXPECT_FALSE(hook_.alive(*handle));
    const std::size_t before = seen.size();
    ASSERT_TRUE(input_.send_input(press_each({'B'})));
    EXPECT_TRUE(pump_until([&] { return notepad().text() == L"acb"; }, 5000)) << "not typed";
    EXPECT_EQ(seen.size(), before);
}

TEST_F(KeyboardHookWin32, KeyStateShowsTheModifiersHeldDuringAPress) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> modifiers;
        int expected;
    };
    const Case cases[] = {
        {"left Ctrl", {VK_LCONTROL}, platform::KEY_MODIFIER_CTRL},
        {"right Alt and left Win",
         {VK_RMENU, VK_LWIN},
         platform::KEY_MODIFIER_ALT | platform::KEY_MODIFIER_WIN},
        {"left Shift and right Ctrl",
         {VK_LSHIFT, VK_RCONTROL},
         platform::KEY_MODIFIER_SHIFT | platform::KEY_MODIFIER_CTRL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<int> at_press;
        int presses = 0;
        auto handle = hook_.install({[&](const KeyboardEvent& event) {
                                         // With Alt held the press is WM_SYSKEYDOWN.
                                         if (event.vk_code != 'K' ||
                                             (event.message != HOOK_MESSAGE_KEY_DOWN &&
                                              event.message != HOOK_MESSAGE_SYS_KEY_DOWN)) {
                                             return HookVerdict::PASS_ON;
                                         }
                                         // What the hotkey match reads inside the hook.
                                         at_press = keys::get_current_modifier_state(key_state_);
                                         ++presses;
                                         return HookVerdict::SWALLOW;
                                     },
                                     {}});
        ASSERT_TRUE(handle) << platform::to_string(handle.error());
        std::vector<std::uint16_t> chord = c.modifiers;
        chord.push_back('K');
        auto sent = input_.send_input(chord_events(input_, chord));
        ASSERT_TRUE(sent) << platform::to_string(sent.error());
        pump_until([&] { return presses > 0; }, 5000);
        pump_for(100);
        ASSERT_TRUE(hook_.uninstall(*handle));

        EXPECT_EQ(presses, 1);
        EXPECT_EQ(at_press, c.expected);
        // Every key is up again once the batch has gone through.
        EXPECT_EQ(keys::get_current_modifier_state(key_state_), 0);
        EXPECT_EQ(notepad().text(), L"");
    }
}

}  // namespace
}  // namespace dorvella::testing
