// Typing past input methods, the rules with scripted input methods: one that composes is off
// while a text batch is typed and on again after the keyboard's restore; one that composes and
// does not switch off gets no keys (the caller pastes); paste chords pass as they are. And
// where IBus's address file is found, with the names ibus-daemon 1.5.27 was seen to write.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_input_synthesis.h"
#include "platform/error_codes.h"
#include "platform/posix/input_method_ibus.h"
#include "platform/posix/input_synthesis_input_method.h"

namespace dorvella::platform {
namespace {

// An input method as the typing sees it: there or not, composing or not, switching or
// declining to.
class ScriptedInputMethod final : public InputMethodSwitch {
public:
    ScriptedInputMethod(std::optional<bool> composing, bool switches)
        : composing_(composing), switches_(switches) {}

    std::optional<bool> active() override { return composing_; }
    bool set_active(bool on) override {
        calls.push_back(on);
        if (!switches_ || !composing_) {
            return false;
        }
        composing_ = on;
        return true;
    }

    std::optional<bool> composing() const { return composing_; }
    std::vector<bool> calls;

private:
    std::optional<bool> composing_;
    bool switches_;
};

const std::vector<KeyEvent> kText = {{0, u'O', KEY_EVENT_UNICODE},
                                     {0, u'O', KEY_EVENT_UNICODE | KEY_EVENT_KEYUP},
                                     {0, u'K', KEY_EVENT_UNICODE},
                                     {0, u'K', KEY_EVENT_UNICODE | KEY_EVENT_KEYUP}};
const std::vector<KeyEvent> kPasteChord = {{VIRTUAL_KEY_CONTROL, 0, 0},
                                           {VIRTUAL_KEY_V, 0, 0},
                                           {VIRTUAL_KEY_V, 0, KEY_EVENT_KEYUP},
                                           {VIRTUAL_KEY_CONTROL, 0, KEY_EVENT_KEYUP}};

struct Fixture {
    std::shared_ptr<testing::FakeInputSynthesis> keys =
        std::make_shared<testing::FakeInputSynthesis>();
    std::shared_ptr<ScriptedInputMethod> fcitx, ibus;
    std::unique_ptr<InputMethodPassingSynthesis> typing;
    // Each input method's composing when a batch reached the keyboard.
    std::vector<std::pair<std::optional<bool>, std::optional<bool>>> seen;

    Fixture(ScriptedInputMethod first, ScriptedInputMethod second)
        : fcitx(std::make_shared<ScriptedInputMethod>(first)),
          ibus(std::make_shared<ScriptedInputMethod>(second)),
          typing(std::make_unique<InputMethodPassingSynthesis>(
              keys, std::vector<std::shared_ptr<InputMethodSwitch>>{fcitx, ibus})) {
        keys->on_input = [this](const auto&, std::size_t) {
            seen.emplace_back(fcitx->composing(), ibus->composing());
        };
    }
};

TEST(TypingPastInputMethods, OneThatComposesIsOffForTheTextAndOnAgainAfterTheRestore) {
    // fcitx5 absent, IBus absent, then the second composing and switching.
    Fixture f(ScriptedInputMethod(std::nullopt, true), ScriptedInputMethod(true, true));
    ASSERT_TRUE(f.typing->send_input(kText));
    ASSERT_EQ(f.seen.size(), 1U);
    EXPECT_EQ(f.seen[0].second, false);
    // A second batch before the restore finds it off and leaves it so.
    ASSERT_TRUE(f.typing->send_input(kText));
    EXPECT_EQ(f.ibus->calls, std::vector<bool>{false});
    f.typing->restore_keyboard();
    EXPECT_EQ(f.ibus->composing(), true);
    EXPECT_EQ(f.ibus->calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(f.fcitx->calls.empty());
    EXPECT_EQ(f.keys->restores, 1);
}

TEST(TypingPastInputMethods, OneThatIsOffOrAbsentIsLeftAlone) {
    Fixture f(ScriptedInputMethod(false, true), ScriptedInputMethod(std::nullopt, false));
    auto sent = f.typing->send_input(kText);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, kText.size());
    f.typing->restore_keyboard();
    EXPECT_TRUE(f.fcitx->calls.empty());
    EXPECT_TRUE(f.ibus->calls.empty());
    EXPECT_EQ(f.fcitx->composing(), false);
}

TEST(TypingPastInputMethods, OneThatComposesAndDoesNotSwitchOffGetsNoKeysButThePasteChord) {
    Fixture f(ScriptedInputMethod(false, true), ScriptedInputMethod(true, false));
    auto refused = f.typing->send_input(kText);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ERROR_CODE_INVALID_STATE);
    EXPECT_TRUE(f.keys->batches.empty());
    // The paste keys pass the input method as they are: sent, nothing asked or switched.
    auto chord = f.typing->send_input(kPasteChord);
    ASSERT_TRUE(chord);
    EXPECT_EQ(*chord, kPasteChord.size());
    ASSERT_EQ(f.keys->batches.size(), 1U);
    f.typing->restore_keyboard();
    EXPECT_EQ(f.ibus->composing(), true);
    EXPECT_EQ(f.ibus->calls, std::vector<bool>{false});
}

TEST(TypingPastInputMethods, IsSwitchedOnAgainWhenTheTypingEndsBeforeTheRestore) {
    auto fcitx = std::make_shared<ScriptedInputMethod>(true, true);
    {
        InputMethodPassingSynthesis typing(std::make_shared<testing::FakeInputSynthesis>(),
                                           {fcitx});
        ASSERT_TRUE(typing.send_input(kText));
        EXPECT_EQ(fcitx->composing(), false);
    }
    EXPECT_EQ(fcitx->composing(), true);
}

TEST(IbusAddressFile, NamedAsIbusDaemonNamesIt) {
    struct Case {
        const char* display;
        const char* name;
    };
    // Seen in ~/.config/ibus/bus/ with DISPLAY or (without one) WAYLAND_DISPLAY set so.
    const Case cases[] = {{":147", "id-unix-147"},
                          {":147.0", "id-unix-147"},
                          {"localhost:12.0", "id-localhost-12"},
                          {"wayland-7", "id-unix-wayland-7"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ibus_address_file("/home/u/.config", "id", c.display),
                  std::filesystem::path("/home/u/.config/ibus/bus") / c.name)
            << c.display;
    }
}

TEST(IbusAddressFile, TheAddressIsTheLineIbusDaemonWrote) {
    const std::string written =
        "# This file is created by ibus-daemon, please do not modify it.\n"
        "# This file allows processes on the machine to find the\n"
        "# ibus session bus with the below address.\n"
        "# If the IBUS_ADDRESS environment variable is set, it will\n"
        "# be used rather than this file.\n"
        "IBUS_ADDRESS=unix:abstract=/tmp/ibus/dbus-Ab1,guid=0123\n"
        "IBUS_DAEMON_PID=4242\n";
    EXPECT_EQ(ibus_address_in(written), "unix:abstract=/tmp/ibus/dbus-Ab1,guid=0123");
    EXPECT_EQ(ibus_address_in("IBUS_ADDRESS=\n"), std::nullopt);
    EXPECT_EQ(ibus_address_in("# nothing here\n"), std::nullopt);
}

}  // namespace
}  // namespace dorvella::platform
