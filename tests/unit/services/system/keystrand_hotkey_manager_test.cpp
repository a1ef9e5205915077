/*
 * Drives the process-wide hotkey manager with a fake keyboard hook, a fake key state and a window
 * that records its calls, so that key presses, lost hooks and failing installations can be staged
 * at will. A test writes settings through the fixture, then enables the manager and registers the
 * hotkeys, in either order. A press sent to the fake hook gets its verdict at once, while the
 * action runs later from a timer, so the event loop must be spun before results are read. Those
 * results are the window's calls, the emitted signals, the hook's combinations and the log.
 * Because the manager is a single instance holding pointers into the fixture, it has to be
 * released before the fixture goes.
 */
#include "services/system/keystrand_hotkey_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "config/config_manager.h"
#include "config/hotkey_config.h"
#include "config/settings_store.h"
#include "fake_os.h"
#include "log_capture.h"
#include "platform/error_codes.h"
#include "platform_integration/hotkey.h"
#include "platform_integration/key_definitions.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using platform::HookVerdict;
using platform::KeyCombination;
using testing::LogCapture;

constexpr const char* LOGGER = "KeystrandHotkeyManager";
// Modifier bits under short names, to be joined with |: "win+alt" is WIN | ALT, whatever order the
// text names them in.
constexpr int WIN = platform::KEY_MODIFIER_WIN;
constexpr int ALT = platform::KEY_MODIFIER_ALT;
constexpr int CTRL = platform::KEY_MODIFIER_CTRL;
constexpr int SHIFT = platform::KEY_MODIFIER_SHIFT;

// Runs the event loop until `done` holds or `timeout` has passed.
template <typename Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds timeout = 3000ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count()) {
        // processEvents() returns at once when nothing is pending, so the short sleep below keeps
        // this loop from using a whole core and lets timers fall due.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(1ms);
    }
    // Asked once more after the loop, so a condition that became true in the last round before the
    // time-out still counts.
    return done();
}

// Long enough for every 0 ms timer chain to have run.
void spin_for(std::chrono::milliseconds duration) {
    // The predicate never holds, so the full duration passes; this is how the tests show that
    // something does not happen.
    spin_until([] { return false; }, duration);
}

// Writes each call as text into one list, so a test checks the order across different methods as
// well as their number and arguments.
class FakeWindow : public IHotkeyWindow {
public:
    void capture_window_context() override { calls.push_back("capture"); }
    void show_at_cursor(bool clear_content) override {
        calls.push_back(clear_content ? "show cleared" : "show kept");
    }
    void toggle_dictation() override { calls.push_back("dictation"); }
    void show_for_agent(const std::string& agent_key) override {
        calls.push_back("agent " + agent_key);
    }
    std::vector<std::string> calls;
};

// What one press of the main hotkey does. The order is part of the expectation: the context is
// captured before the window is shown, and the window opens with its content cleared.
const std::vector<std::string> SHOWN = {"capture", "show cleared"};

class HotkeyManagerTest : public ::testing::Test {
protected:
    // Runs while the fixture's members still exist. The manager was given plain pointers to
    // `window` and `config`, which would dangle if it outlived the test, and the next test would
    // be handed the same old instance.
    void TearDown() override { KeystrandHotkeyManager::release_instance(); }

    // The manager over the fakes, with `settings` as settings.toml. Unless `with_voice`, voice
    // is turned off, so that only the `hotkeys` table is registered.
    KeystrandHotkeyManager& make(const std::string& settings = "", bool with_voice = false) {
        // The voice table is appended to the settings. TOML does not let a table be defined twice,
        // so settings that contain [voice] themselves need `with_voice`.
        testing::write_file(dir / "settings.toml",
                            with_voice ? settings : settings + "\n[voice]\nenabled = false\n");
        // Replaces the configuration of an earlier call, to which a living manager would still
        // point. A test that calls make() more than once therefore releases the instance in
        // between.
        config = std::make_unique<ConfigManager>(dir.path(), fakes.protection);
        auto& manager =
            KeystrandHotkeyManager::instance(config.get(), &window, fakes.hook, fakes.key_state);
        // The lambdas are connected without a context object, so they run directly inside the emit
        // and the lists are filled as soon as the signal is sent. A second make() on a living
        // instance would connect them twice and record each signal double.
        QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_triggered,
                         [this](const QString& text) { triggered.push_back(text.toStdString()); });
        QObject::connect(&manager, &KeystrandHotkeyManager::error_occurred,
                         [this](const QString& text) { errors.push_back(text.toStdString()); });
        // Keeps the hotkey and drops the reason; tests that check the reason connect a lambda of
        // their own.
        QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_unavailable,
                         [this](const QString& text, const QString&) {
                             unavailable.push_back(text.toStdString());
                         });
        return manager;
    }

    // Holds `modifiers`, presses `vk`, lets the event loop run the action, lifts the keys.
    HookVerdict chord(std::initializer_list<int> modifiers, int vk) {
        // The modifiers stay down until the event loop has run, because the manager looks at them
        // again when the action is due. Lifting them right after the press would suppress the
        // action. The verdict is already fixed at the press.
        fakes.key_state->hold(modifiers);
        HookVerdict verdict = fakes.hook->press(vk);
        spin_for(30ms);
        fakes.hook->release(vk);
        fakes.key_state->lift_all();
        return verdict;
    }

    testing::TempDir dir;
    testing::FakeOs fakes;
    FakeWindow window;
    std::unique_ptr<ConfigManager> config;
    std::vector<std::string> triggered;
    std::vector<std::string> errors;
    std::vector<std::string> unavailable;
};

// Ends with a line break, so that tests can append further tables to it.
const char* const SHOW_WIN_ALT_O = "[hotkeys]\nshow_floating_window = \"win+alt+o\"\n";

TEST_F(HotkeyManagerTest, OneInstancePerProcessFixedByTheFirstConstruction) {
    LogCapture log;
    auto& first = make();
    FakeWindow other_window;
    testing::FakeOs other;
    // The null configuration, the other window and the other hook of this second call are all
    // ignored, since the instance already exists.
    auto& second =
        KeystrandHotkeyManager::instance(nullptr, &other_window, other.hook, other.key_state);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(KeystrandHotkeyManager::existing(), &first);
    // The first construction's hook is the one used.
    ASSERT_TRUE(second.enable());
    EXPECT_TRUE(fakes.hook->installed());
    EXPECT_FALSE(other.hook->installed());
    EXPECT_EQ(log.count("", LOGGER, "INFO", "Keystrand hotkey manager initialized"), 1);

    KeystrandHotkeyManager::release_instance();
    EXPECT_EQ(KeystrandHotkeyManager::existing(), nullptr);
    EXPECT_FALSE(fakes.hook->installed()) << "releasing the instance removes its hook";
}

// `shown` stands for both effects of a hit: the window's calls and the hotkey_triggered signal.
struct PressCase {
    const char* name;
    std::initializer_list<int> held;
    platform::KeyboardEvent event;
    HookVerdict verdict;
    bool shown;
};

// Defaults to an ordinary key press. Letters are passed as capitals, because the Windows key code
// of a letter equals its uppercase ASCII code.
platform::KeyboardEvent key(int vk, int message = keys::WM_KEYDOWN, int code = keys::HC_ACTION) {
    return {.code = code, .message = message, .vk_code = static_cast<std::uint32_t>(vk)};
}

// Either side's key satisfies a modifier, so left win with right alt matches "win+alt". The set
// has to match exactly: one modifier more or less lets the key through to other programs.
TEST_F(HotkeyManagerTest, OnlyAnExactModifierMatchOfAKeyPressIsSwallowedAndShowsTheWindow) {
    const PressCase cases[] = {
        {"left win, left alt",
         {keys::VK_LWIN, keys::VK_LMENU},
         key('O'),
         HookVerdict::SWALLOW,
         true},
        {"right alt, left win",
         {keys::VK_RMENU, keys::VK_LWIN},
         key('O'),
         HookVerdict::SWALLOW,
         true},
        {"system key message",
         {keys::VK_RWIN, keys::VK_LMENU},
         key('O', keys::WM_SYSKEYDOWN),
         HookVerdict::SWALLOW,
         true},
        {"extra shift",
         {keys::VK_LWIN, keys::VK_LMENU, keys::VK_LSHIFT},
         key('O'),
         HookVerdict::PASS_ON,
         false},
        {"extra ctrl",
         {keys::VK_LWIN, keys::VK_LMENU, keys::VK_RCONTROL},
         key('O'),
         HookVerdict::PASS_ON,
         false},
        {"win missing", {keys::VK_LMENU}, key('O'), HookVerdict::PASS_ON, false},
        {"no modifiers", {}, key('O'), HookVerdict::PASS_ON, false},
        {"other key", {keys::VK_LWIN, keys::VK_LMENU}, key('P'), HookVerdict::PASS_ON, false},
        {"key-up",
         {keys::VK_LWIN, keys::VK_LMENU},
         key('O', keys::WM_KEYUP),
         HookVerdict::PASS_ON,
         false},
        {"system key-up",
         {keys::VK_LWIN, keys::VK_LMENU},
         key('O', keys::WM_SYSKEYUP),
         HookVerdict::PASS_ON,
         false},
        {"the modifier's own press",
         {keys::VK_LWIN, keys::VK_LMENU},
         key(keys::VK_LMENU),
         HookVerdict::PASS_ON,
         false},
        {"not HC_ACTION",
         {keys::VK_LWIN, keys::VK_LMENU},
         key('O', keys::WM_KEYDOWN, 3),
         HookVerdict::PASS_ON,
         false},
    };
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    for (const PressCase& c : cases) {
        // One manager serves all rows, so the records of the row before must go first.
        window.calls.clear();
        triggered.clear();
        fakes.key_state->hold(c.held);
        // send() hands over the whole event, which the rows need to vary the message and the hook
        // code.
        EXPECT_EQ(fakes.hook->send(c.event), c.verdict) << c.name;
        spin_for(30ms);
        fakes.key_state->lift_all();
        EXPECT_EQ(window.calls, c.shown ? SHOWN : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(triggered,
                  c.shown ? std::vector<std::string>{"win+alt+o"} : std::vector<std::string>{})
            << c.name;
    }
}

// The modifiers are looked at twice, at the press for the verdict and again when the action runs.
// The press remains swallowed, since its verdict was given before the keys were lifted.
TEST_F(HotkeyManagerTest, ModifiersReleasedBeforeTheActionRunsKeepThePressSwallowedAndDoNothing) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    // chord() does not fit here: it runs the event loop before it lifts the keys.
    fakes.key_state->hold({keys::VK_LWIN, keys::VK_LMENU});
    EXPECT_EQ(fakes.hook->press('O'), HookVerdict::SWALLOW);
    fakes.key_state->lift_all();  // before the event loop ran the 0 ms timer
    spin_for(50ms);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(triggered.empty());
}

TEST_F(HotkeyManagerTest, TheHookPassesEverythingOnUnlessActive) {
    auto& manager = make(SHOW_WIN_ALT_O);
    // Registering before enabling works too; the combination answers as soon as the hook is
    // active.
    ASSERT_TRUE(manager.register_hotkeys());
    ASSERT_TRUE(manager.enable());
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
    // The fake keeps calling the procedure it was given while the manager reports failure.
    fakes.hook->fail_uninstalls(platform::OsError{5, "UnhookWindowsHookEx", "denied"});
    // The failed removal leaves the state at ERROR and the procedure still being called. The
    // manager must then pass keys on by its own state and not rely on the hook being gone.
    EXPECT_FALSE(manager.disable());
    EXPECT_EQ(manager.hook_state(), HookState::ERROR);
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::PASS_ON);
    EXPECT_EQ(window.calls, SHOWN) << "shown once, by the press while active";
}

// `combination` matters for texts that parse and `error` for those that do not; a failure is also
// logged with the complete text.
struct ParseCase {
    const char* text;
    bool parsed;
    KeyCombination combination;
    const char* error;  // logged when the parse fails
};

// The last piece of a text is the key and the pieces before it are modifiers. So "win++o" fails on
// an empty modifier, while "win+alt+" and the empty text fail on an empty key. Repeated modifiers
// fall together: "win+win+alt+alt" gives WIN | ALT. A bare "f12" has modifiers 0.
TEST_F(HotkeyManagerTest, RegistrationParsesCaseSpacesBareKeysAndRepeatedModifiers) {
    const ParseCase cases[] = {
        {"win+alt+o", true, {WIN | ALT, 'O'}, nullptr},
        {"Win + Alt + O", true, {WIN | ALT, 'O'}, nullptr},
        {"CTRL+SHIFT+F5", true, {CTRL | SHIFT, 116}, nullptr},
        {"f12", true, {0, 123}, nullptr},
        {"win+win+alt+alt+lbracket", true, {WIN | ALT, 219}, nullptr},
        {"ctrl+alt+pagedown", true, {CTRL | ALT, 34}, nullptr},
        {"win+alt+leftbracket", true, {WIN | ALT, 219}, nullptr},
        {"ctrl+alt+'", true, {CTRL | ALT, 222}, nullptr},
        {"win+alt+f13", false, {}, "Unknown key: f13"},
        {"cmd+o", false, {}, "Unknown modifier: cmd"},
        {"win++o", false, {}, "Unknown modifier: "},
        {"win+alt+", false, {}, "Unknown key: "},
        {"", false, {}, "Unknown key: "},
    };
    auto& manager = make();
    for (const ParseCase& c : cases) {
        // Empties the registry between rows, as the hook's combinations are compared as a whole.
        manager.unregister_all();
        // A new capture for each row, so that a message of an earlier row cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(manager.register_hotkey(c.text), c.parsed) << c.text;
        EXPECT_EQ(manager.is_registered(c.text), c.parsed) << c.text;
        if (c.parsed) {
            // The manager is never enabled in this test: the hook is given its combinations on
            // registration, before it is installed.
            EXPECT_EQ(fakes.hook->combinations(), std::vector<KeyCombination>{c.combination})
                << c.text;
            EXPECT_TRUE(log.has("", LOGGER, "INFO", std::string("Hotkey registered: ") + c.text));
        } else {
            EXPECT_TRUE(fakes.hook->combinations().empty()) << c.text;
            EXPECT_TRUE(log.has("", LOGGER, "ERROR", c.error)) << c.text << "\n" << log.text();
            EXPECT_TRUE(log.has("", LOGGER, "ERROR",
                                std::string("Failed to parse hotkey string: ") + c.text));
        }
    }
}

// Registrations are kept by their exact text, while a press is matched by combination. Of two
// spellings of one combination the one registered first therefore answers.
TEST_F(HotkeyManagerTest, TextsAreKeptAsGivenSoTwoSpellingsAreTwoRegistrationsAndTheFirstRuns) {
    auto& manager = make();
    ASSERT_TRUE(manager.enable());
    int first = 0;
    int second = 0;
    ASSERT_TRUE(manager.register_hotkey("Win+Alt+O", [&] { ++first; }));
    ASSERT_TRUE(manager.register_hotkey("win+alt+o", [&] { ++second; }));
    // In this map the key and the value are both the text as it was given, capitals included.
    EXPECT_EQ(manager.registered_hotkeys(),
              (ValueMap{{"Win+Alt+O", "Win+Alt+O"}, {"win+alt+o", "win+alt+o"}}));
    EXPECT_EQ(fakes.hook->combinations(), (std::vector<KeyCombination>{{WIN | ALT, 'O'}}))
        << "one combination for the hook";
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(triggered, std::vector<std::string>{"Win+Alt+O"});

    // The same text again replaces the registration in its place.
    ASSERT_TRUE(manager.register_hotkey("Win+Alt+O", [&] { first += 10; }));
    EXPECT_EQ(manager.registered_hotkeys().size(), 2u);
    chord({keys::VK_LWIN, keys::VK_LMENU}, 'O');
    // 1 from the first press plus 10 from the new callback; the old callback would have made it 2.
    // `second` staying at 0 shows that the replacement kept its place in front.
    EXPECT_EQ(first, 11);
    EXPECT_EQ(second, 0);

    LogCapture log;
    EXPECT_TRUE(manager.unregister_hotkey("Win+Alt+O"));
    EXPECT_FALSE(manager.unregister_hotkey("Win+Alt+O"));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Hotkey unregistered: Win+Alt+O"));
    EXPECT_TRUE(log.has("", LOGGER, "WARNING", "Hotkey not found for unregistration: Win+Alt+O"));
    // With the first spelling gone the second one takes over, so the combination must have stayed
    // with the hook although one of its two registrations was removed.
    chord({keys::VK_LWIN, keys::VK_LMENU}, 'O');
    EXPECT_EQ(second, 1);
}

// `summary` is null where the warning about a missing configuration is expected instead.
// `registered` lists the texts in the order of the manager's map.
struct TableCase {
    const char* name;
    const char* settings;
    bool result;
    const char* summary;  // logged, or nullptr
    std::vector<std::string> registered;
};

// The settings dialog and the manager read hotkeys the same way: every key name the settings
// accept registers here, as the same combination the settings mean, under every modifier set.
TEST_F(HotkeyManagerTest, EveryHotkeyTheSettingsAcceptRegistersAsTheSameCombination) {
    auto& manager = make();
    const KeystrandHotkeyConfig settings;
    // The last prefix has capitals and blanks around the plus signs, so reading loosely written
    // text is covered for every key name as well.
    const std::pair<const char*, int> modifier_sets[] = {
        {"win+alt+", WIN | ALT}, {"ctrl+", CTRL}, {"Ctrl + Shift + ", CTRL | SHIFT}};
    std::size_t checked = 0;
    for (const auto& [name, code] : VALID_KEYS) {
        for (const auto& [prefix, modifiers] : modifier_sets) {
            const std::string text = prefix + name;
            ASSERT_TRUE(settings.validate_hotkey_string(Value(text))) << text;
            // Each text is checked alone; otherwise the combinations of earlier keys would still
            // be with the hook.
            manager.unregister_all();
            ASSERT_TRUE(manager.register_hotkey(text)) << text;
            EXPECT_EQ(fakes.hook->combinations(), (std::vector<KeyCombination>{{modifiers, code}}))
                << text;
            // The normal spelling names the same combination.
            const std::optional<Hotkey> hotkey = Hotkey::from_string(text);
            ASSERT_TRUE(hotkey) << text;
            // Parsing, writing out and parsing again must arrive at the same hotkey, so that
            // writing it in normal spelling does not change its meaning.
            EXPECT_EQ(Hotkey::from_string(hotkey->to_string()), hotkey) << text;
            ++checked;
        }
    }
    // Shows that the loops really ran over everything. The 3 is the number of modifier sets above
    // and has to change together with them.
    EXPECT_EQ(checked, VALID_KEYS.size() * 3);
    // And the other way round: every name of the manager's table is one the settings accept.
    for (const auto& [name, code] : keys::VK_CODES) {
        // "win+" is put in front so that the key name is tested within a complete hotkey.
        EXPECT_TRUE(settings.validate_hotkey_string(Value("win+" + name))) << name;
    }
}

TEST_F(HotkeyManagerTest, AHotkeyOfTheSettingsThatCannotBeRegisteredIsAnnouncedWithItsReason) {
    auto& manager = make(
        "[hotkeys]\nshow_floating_window = \"win+alt+nokey\"\nother = "
        "\"cmd+k\"\nthird = \"ctrl+alt+k\"\n");
    std::vector<std::pair<std::string, std::string>> announced;
    // Has to be connected before register_hotkeys(), which emits the signal while it runs.
    QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_unavailable,
                     [&](const QString& hotkey, const QString& reason) {
                         announced.emplace_back(hotkey.toStdString(), reason.toStdString());
                     });
    // One unusable entry makes the result false but does not stop the rest: the third entry is
    // registered after two failures.
    EXPECT_FALSE(manager.register_hotkeys());
    EXPECT_TRUE(manager.is_registered("ctrl+alt+k"));
    // Announced in the order of the settings, each with the piece that could not be read: the key
    // in the first text, the modifier in the second.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].first, "win+alt+nokey");
    EXPECT_EQ(announced[0].second,
              "The hotkey win+alt+nokey cannot be used: \"nokey\" is not a key name. Choose "
              "another in Settings > Hotkeys.");
    EXPECT_EQ(announced[1].first, "cmd+k");
    EXPECT_EQ(announced[1].second,
              "The hotkey cmd+k cannot be used: \"cmd\" is not a modifier. Choose another in "
              "Settings > Hotkeys.");
}

// An agent's hotkey leads to the single call show_for_agent() with the agent's key, here
// "my_summary" and not its name "Summary". The capture and the cleared window belong to the main
// hotkey.
TEST_F(HotkeyManagerTest, AnAgentsOwnHotkeyOpensTheWindowOnTheSelectionWithThatAgent) {
    auto& manager = make(std::string(SHOW_WIN_ALT_O) +
                         "[agents.polish]\nhotkey = \"ctrl+alt+p\"\n"
                         "[agents.my_summary]\nname = \"Summary\"\nhotkey = \"Win + Shift + S\"\n"
                         "[agents.off]\nenabled = false\nhotkey = \"ctrl+alt+q\"\n"
                         "[agents.translation]\nhotkey = \"\"\n");
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    // A disabled agent's hotkey and a blank one are not registered.
    EXPECT_FALSE(manager.is_registered("ctrl+alt+q"));

    EXPECT_EQ(chord({keys::VK_LCONTROL, keys::VK_LMENU}, 'P'), HookVerdict::SWALLOW);
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LSHIFT}, 'S'), HookVerdict::SWALLOW);
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
    // The disabled agent's combination goes through to other programs and leaves no entry in the
    // window's calls.
    EXPECT_EQ(chord({keys::VK_LCONTROL, keys::VK_LMENU}, 'Q'), HookVerdict::PASS_ON);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"agent polish", "agent my_summary", "capture",
                                                      "show cleared"}));
}

// The main hotkey goes before the voice hotkey, and the voice hotkey before those of agents.
// Between two agents polish, written first in the settings, keeps the combination. The later
// setting is refused and the message names both.
TEST_F(HotkeyManagerTest, ASecondSettingOfTheSameCombinationIsRefusedNamingBoth) {
    struct Case {
        const char* name;
        std::string settings;
        const char* hotkey;
        const char* reason;
        // These calls also show which of the two settings won, for instance "dictation" where
        // voice keeps the combination against an agent.
        std::vector<std::string> pressed;  // what the combination does
    };
    const Case cases[] = {
        {"agent over the main hotkey",
         std::string(SHOW_WIN_ALT_O) + "[agents.polish]\nhotkey = \"Win+Alt+O\"\n",
         "Win+Alt+O",
         "The hotkey Win+Alt+O is used by both the main hotkey and the hotkey of agent polish; the "
         "hotkey of agent polish does not work. Choose another in Settings.",
         {"capture", "show cleared"}},
        {"agent over the voice hotkey",
         "[voice]\nhotkey = \"win+alt+o\"\n[agents.polish]\nhotkey = \"win + alt + o\"\n",
         "win + alt + o",
         "The hotkey win + alt + o is used by both the voice hotkey and the hotkey of agent "
         "polish; the hotkey of agent polish does not work. Choose another in Settings.",
         {"dictation"}},
        {"voice over the main hotkey",
         std::string(SHOW_WIN_ALT_O) + "[voice]\nhotkey = \"win+alt+o\"\n",
         "win+alt+o",
         "The hotkey win+alt+o is used by both the main hotkey and the voice hotkey; the voice "
         "hotkey does not work. Choose another in Settings.",
         {"capture", "show cleared"}},
        {"two agents",
         "[agents.polish]\nhotkey = \"win+alt+o\"\n[agents.grammar]\nhotkey = \"win+alt+o\"\n",
         "win+alt+o",
         "The hotkey win+alt+o is used by both the hotkey of agent polish and the hotkey of agent "
         "grammar; the hotkey of agent grammar does not work. Choose another in Settings.",
         {"agent polish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, make() would get the manager of the previous row back, still pointing to a
        // configuration that make() has just replaced.
        KeystrandHotkeyManager::release_instance();
        window.calls.clear();
        // Voice stays on for its own settings (the settings name the voice table themselves).
        auto& manager = make(c.settings, c.settings.find("[voice]") != std::string::npos);
        std::vector<std::pair<std::string, std::string>> announced;
        QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_unavailable,
                         [&](const QString& hotkey, const QString& reason) {
                             announced.emplace_back(hotkey.toStdString(), reason.toStdString());
                         });
        ASSERT_TRUE(manager.enable());
        EXPECT_FALSE(manager.register_hotkeys());
        ASSERT_EQ(announced.size(), 1u);
        // Announced in the spelling of the refused setting, such as "Win+Alt+O", although the
        // clash is found by combination and the other setting is written in small letters.
        EXPECT_EQ(announced[0].first, c.hotkey);
        EXPECT_EQ(announced[0].second, c.reason);
        // The first setting keeps the combination.
        EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
        EXPECT_EQ(window.calls, c.pressed);
    }
}

// The second number of the summary counts the entries that are not empty. A blank entry is left
// out, giving 1/1, while an unknown key or a number in place of text counts as an entry that
// failed, giving 1/2 and the result false. Having no entries at all is a success with a warning.
TEST_F(HotkeyManagerTest, RegisterHotkeysCountsTheNonEmptyEntriesOfTheTable) {
    const TableCase cases[] = {
        {"no table", "", true, nullptr, {}},
        {"empty table", "[hotkeys]\n", true, nullptr, {}},
        {"one entry",
         SHOW_WIN_ALT_O,
         true,
         "Registered 1/1 hotkeys from configuration",
         {"win+alt+o"}},
        {"empty entry skipped",
         "[hotkeys]\nSHOW_FLOATING_WINDOW = \"\"\nshow_floating_window = \"win+alt+o\"\n",
         true,
         "Registered 1/1 hotkeys from configuration",
         {"win+alt+o"}},
        {"unknown key keeps the others",
         "[hotkeys]\nfirst = \"win+alt+nokey\"\nshow_floating_window = \"win+alt+o\"\n",
         false,
         "Registered 1/2 hotkeys from configuration",
         {"win+alt+o"}},
        {"a value that is not text",
         "[hotkeys]\nshow_floating_window = 5\nother = \"ctrl+k\"\n",
         false,
         "Registered 1/2 hotkeys from configuration",
         {"ctrl+k"}},
    };
    for (const TableCase& c : cases) {
        // Voice is turned off by make(), so its default hotkey does not appear among the
        // registered texts.
        auto& manager = make(c.settings);
        LogCapture log;
        EXPECT_EQ(manager.register_hotkeys(), c.result) << c.name;
        std::vector<std::string> registered;
        for (const auto& [text, value] : manager.registered_hotkeys()) {
            registered.push_back(text);
        }
        EXPECT_EQ(registered, c.registered) << c.name;
        if (c.summary) {
            EXPECT_TRUE(log.has("", LOGGER, "INFO", c.summary)) << c.name << "\n" << log.text();
        } else {
            EXPECT_TRUE(log.has("", LOGGER, "WARNING", "No hotkey configuration found")) << c.name;
        }
        // Only this row has an unknown key under the action name "first", so the detailed message
        // is checked here alone.
        if (!c.result && std::string(c.name) == "unknown key keeps the others") {
            EXPECT_TRUE(log.has("", LOGGER, "ERROR",
                                "Failed to register hotkey for action first: win+alt+nokey"));
        }
        // The next round writes other settings and needs a new manager for them. TearDown()
        // releases once more after the last round, when there is no instance left.
        KeystrandHotkeyManager::release_instance();
    }
}

TEST_F(HotkeyManagerTest, WithoutAConfigurationStoreNothingIsRegistered) {
    LogCapture log;
    // Created directly, because make() always supplies a configuration.
    auto& manager = KeystrandHotkeyManager::instance(nullptr, &window, fakes.hook, fakes.key_state);
    // False here, unlike a configuration without a hotkey table, for which registering succeeds.
    EXPECT_FALSE(manager.register_hotkeys());
    EXPECT_TRUE(
        log.has("", LOGGER, "WARNING", "No config manager available for hotkey registration"));
}

// An action name without a behaviour of its own still takes the key from other programs and emits
// hotkey_triggered, but none of the window's methods is called.
TEST_F(HotkeyManagerTest, OtherActionsAreSwallowedAndAnnouncedButDoNothingElse) {
    auto& manager = make("[hotkeys]\nstart_dictation = \"ctrl+alt+d\"\n");
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    EXPECT_EQ(chord({keys::VK_LCONTROL, keys::VK_LMENU}, 'D'), HookVerdict::SWALLOW);
    EXPECT_EQ(triggered, std::vector<std::string>{"ctrl+alt+d"});
    EXPECT_TRUE(window.calls.empty());
}

struct VoiceHotkeyCase {
    const char* name;
    std::string voice_settings;
    std::string registered;  // empty: no voice hotkey
    bool announced;          // announced as unusable
};

// Joins the hotkey fixture to the rows below. Each row runs as a test of its own with its own
// TearDown(), so there is no release between rows.
class VoiceHotkey : public HotkeyManagerTest,
                    public ::testing::WithParamInterface<VoiceHotkeyCase> {};

// The voice hotkey starts dictation (the window shows itself when hidden); voice turned off
// leaves it unregistered; a text that is no hotkey is announced with its reason.
TEST_P(VoiceHotkey, IsRegisteredFromTheVoiceSettings) {
    const VoiceHotkeyCase& c = GetParam();
    // The voice table is left to the row. The "default" row writes none, which shows that voice is
    // on with win+alt+v when the settings do not mention it.
    auto& manager = make(std::string(SHOW_WIN_ALT_O) + c.voice_settings, true);
    ASSERT_TRUE(manager.enable());
    // A voice hotkey that cannot be used makes the result false, whereas voice turned off is no
    // failure.
    EXPECT_EQ(manager.register_hotkeys(), !c.announced);
    EXPECT_EQ(unavailable.size(), c.announced ? 1u : 0u);
    ValueMap expected{{"win+alt+o", "win+alt+o"}};
    if (!c.registered.empty()) {
        expected.insert_or_assign(c.registered, c.registered);
    }
    EXPECT_EQ(manager.registered_hotkeys(), expected);
    if (!c.registered.empty()) {
        // Knows the two hotkeys that the rows use; a row with another one needs its chord added
        // here.
        const HookVerdict verdict = c.registered == "win+alt+v"
                                        ? chord({keys::VK_LWIN, keys::VK_LMENU}, 'V')
                                        : chord({keys::VK_LCONTROL, keys::VK_LSHIFT}, 'D');
        EXPECT_EQ(verdict, HookVerdict::SWALLOW);
        EXPECT_EQ(window.calls, std::vector<std::string>{"dictation"});
    }
}

// The row names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores. In the last row a bare function key is refused as the voice hotkey, although
// register_hotkey() itself accepts a bare "f12".
INSTANTIATE_TEST_SUITE_P(
    Settings, VoiceHotkey,
    ::testing::Values(VoiceHotkeyCase{"default", "", "win+alt+v", false},
                      VoiceHotkeyCase{"chosen", "[voice]\nhotkey = \"ctrl+shift+d\"\n",
                                      "ctrl+shift+d", false},
                      VoiceHotkeyCase{"turned_off", "[voice]\nenabled = false\n", "", false},
                      VoiceHotkeyCase{"bare_function_key", "[voice]\nhotkey = \"F4\"\n", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeyManagerTest, ReloadReplacesTheRegistrationsWithTheCurrentTable) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    testing::write_file(
        dir / "settings.toml",
        "[hotkeys]\nshow_floating_window = \"ctrl+f9\"\n[voice]\nenabled = false\n");
    // The manager reads the loaded configuration and not the file, so this reload has to come
    // before reload_hotkeys().
    ASSERT_TRUE(config->reload());
    LogCapture log;
    EXPECT_TRUE(manager.reload_hotkeys());
    EXPECT_EQ(manager.registered_hotkeys(), (ValueMap{{"ctrl+f9", "ctrl+f9"}}));
    EXPECT_EQ(fakes.hook->combinations(), (std::vector<KeyCombination>{{CTRL, 120}}));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Reloading hotkeys from configuration..."));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "All 1 hotkeys unregistered"));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Hotkeys reloaded successfully"));
    // The old combination must be gone from the hook and not just from the list of registrations.
    // The next press then shows the window once, which is the only entry in its calls.
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::PASS_ON);
    EXPECT_EQ(chord({keys::VK_RCONTROL}, 120), HookVerdict::SWALLOW);
    EXPECT_EQ(window.calls, SHOWN);

    testing::write_file(
        dir / "settings.toml",
        "[hotkeys]\nshow_floating_window = \"hyper+o\"\n[voice]\nenabled = false\n");
    ASSERT_TRUE(config->reload());
    // A second capture, so that the messages of the successful reload are not searched.
    LogCapture failed;
    EXPECT_FALSE(manager.reload_hotkeys());
    EXPECT_TRUE(failed.has("", LOGGER, "WARNING", "Some hotkeys failed to reload"));
    // A failed reload does not bring the earlier set back: ctrl+f9 was dropped before "hyper+o"
    // turned out to be unusable.
    EXPECT_TRUE(manager.registered_hotkeys().empty());
}

// A committed change of the hotkeys or of the voice section is followed by the manager itself; a
// change of another section leaves the registrations alone.
TEST_F(HotkeyManagerTest, ItFollowsTheCommittedHotkeysAndVoiceSettings) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    SettingsStore store(*config);
    // From here on the test does not call reload_hotkeys() any more; the commits have to bring the
    // changes about.
    manager.follow(store);

    ASSERT_TRUE(store.commit({{"hotkeys.show_floating_window", "ctrl+f9"}}).ok);
    // Checked without running the event loop, so the registrations must have been replaced by the
    // time commit() returns.
    EXPECT_EQ(manager.registered_hotkeys(), (ValueMap{{"ctrl+f9", "ctrl+f9"}}));
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::PASS_ON);
    EXPECT_EQ(chord({keys::VK_RCONTROL}, 120), HookVerdict::SWALLOW);

    // Voice turned on: its hotkey (the default) joins the window's.
    ASSERT_TRUE(store.commit({{"voice.enabled", true}}).ok);
    EXPECT_EQ(manager.registered_hotkeys().size(), 2u);
    EXPECT_NE(manager.registered_hotkeys().find("win+alt+v"), nullptr);

    // Another section: nothing is registered again.
    LogCapture log;
    ASSERT_TRUE(store.commit({{"agents.polish.prompt", "Shorter."}}).ok);
    // The log is the real evidence here: registering the same two hotkeys again would leave the
    // count below unchanged.
    EXPECT_FALSE(log.has("", LOGGER, "INFO", "Reloading hotkeys from configuration..."));
    EXPECT_EQ(manager.registered_hotkeys().size(), 2u);
}

// Enabling an enabled manager and disabling a disabled one both report success. A failed
// installation leaves the state at ERROR, from which enable() may be called again.
TEST_F(HotkeyManagerTest, EnableAndDisableAreIdempotentAndReportInstallationFailures) {
    auto& manager = make();
    {
        LogCapture log;
        EXPECT_TRUE(manager.disable()) << "disabling when disabled";
        EXPECT_TRUE(manager.enable());
        EXPECT_TRUE(manager.enable());
        EXPECT_EQ(fakes.hook->install_calls(), 1) << "no second hook";
        EXPECT_EQ(manager.hook_state(), HookState::ACTIVE);
        EXPECT_TRUE(manager.is_enabled());
        EXPECT_TRUE(manager.disable());
        EXPECT_EQ(manager.hook_state(), HookState::DISABLED);
        EXPECT_FALSE(fakes.hook->installed());
        // Two calls of enable() but one line, as the second one finds the hook active and returns
        // without installing.
        EXPECT_EQ(log.count("", LOGGER, "INFO", "Keystrand hotkey manager enabled successfully"),
                  1);
        EXPECT_TRUE(log.has("", LOGGER, "INFO", "Keystrand hotkey manager disabled successfully"));
    }
    {
        fakes.hook->fail_installs(platform::OsError{5, "SetWindowsHookExW", "Access is denied."});
        LogCapture log;
        EXPECT_FALSE(manager.enable());
        EXPECT_EQ(manager.hook_state(), HookState::ERROR);
        EXPECT_FALSE(manager.is_enabled());
        EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Failed to install keyboard hook, error code: 5"));
        EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Failed to enable Keystrand hotkey manager"));
    }
    {
        // The log message depends on the system call that failed: this one gets the line about the
        // module handle, while the failing SetWindowsHookExW above is reported with its error
        // code.
        fakes.hook->fail_installs(platform::OsError{126, "GetModuleHandleW", "not found"});
        LogCapture log;
        EXPECT_FALSE(manager.enable());
        EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Failed to get module handle"));
    }
    // The fake goes on failing until it is told otherwise; no value lets installations succeed
    // again.
    fakes.hook->fail_installs(std::nullopt);
    EXPECT_TRUE(manager.enable()) << "from ERROR, enable tries again";
    EXPECT_EQ(manager.hook_state(), HookState::ACTIVE);
}

// The health check is called directly, so the test does not wait for a timer.
TEST_F(HotkeyManagerTest, StatusReportsStateRegistrationsFailuresAndHookCalls) {
    auto& manager = make(SHOW_WIN_ALT_O);
    EXPECT_EQ(manager.get_status(), (ValueMap{{"enabled", false},
                                              {"hook_state", "disabled"},
                                              {"registered_hotkeys", 0},
                                              {"consecutive_failures", 0},
                                              {"hook_calls", 0}}));
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    chord({}, 'A');
    chord({keys::VK_LWIN, keys::VK_LMENU}, 'O');
    fakes.hook->release('A');  // key-ups are not counted
    // The count is 2 out of five key events: the presses of A and O. The two releases made by
    // chord() and the extra one above are left out. A press that matches no hotkey, like A, counts
    // too.
    EXPECT_EQ(manager.get_status(), (ValueMap{{"enabled", true},
                                              {"hook_state", "active"},
                                              {"registered_hotkeys", 1},
                                              {"consecutive_failures", 0},
                                              {"hook_calls", 2}}));
    // The first health check writes the performance line at once and starts counting anew.
    manager._perform_health_check();
    EXPECT_EQ(manager.get_status().find("hook_calls")->to_number(), 0);
    chord({}, 'B');
    // A second check soon after the first must not reset the count, so the press of B is still
    // there.
    manager._perform_health_check();
    EXPECT_EQ(manager.get_status().find("hook_calls")->to_number(), 1)
        << "within the minute the count goes on";
}

TEST_F(HotkeyManagerTest, ALostHookIsReinstalledAndTheFailureCountStartsAgain) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    // The hook vanishes without the manager being told; the health check has to notice it.
    fakes.hook->lose();
    LogCapture log;
    manager._perform_health_check();
    // The check only schedules the reinstallation. The second install call comes once the event
    // loop runs, hence the wait below.
    EXPECT_EQ(manager.hook_state(), HookState::ACTIVE) << "stays active while reinstalling";
    ASSERT_TRUE(spin_until([&] { return fakes.hook->install_calls() == 2; }));
    EXPECT_TRUE(fakes.hook->installed());
    // Gives the steps that follow the install call time to finish before the log and the failure
    // count are read.
    spin_for(10ms);
    EXPECT_TRUE(log.has("", LOGGER, "WARNING", "Hook handle is null, attempting reinstallation"));
    EXPECT_TRUE(log.has("", LOGGER, "WARNING", "Hook error detected, failure count: 1"));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Attempting hook reinstallation"));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Hook reinstallation successful"));
    EXPECT_EQ(manager.get_status().find("consecutive_failures")->to_number(), 0);
    // Proves that the new hook works with the existing registrations, without another
    // register_hotkeys().
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
    EXPECT_EQ(window.calls, SHOWN);
}

TEST_F(HotkeyManagerTest, TheFourthConsecutiveFailureDisablesTheHookAndReportsIt) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    fakes.hook->lose();
    // Set after enable(), so that the first installation succeeds and each reinstallation fails.
    fakes.hook->fail_installs(platform::OsError{8, "SetWindowsHookExW", "Not enough memory."});
    LogCapture log;
    // Each round is one health check followed by one failed attempt, so the install calls go 2, 3,
    // 4, counting the one made by enable(). Up to the third failure the state stays ACTIVE and no
    // error is emitted.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        manager._perform_health_check();
        ASSERT_TRUE(spin_until([&] { return fakes.hook->install_calls() == 1 + attempt; }))
            << attempt;
        spin_for(10ms);
        EXPECT_EQ(manager.hook_state(), HookState::ACTIVE) << attempt;
        EXPECT_TRUE(errors.empty()) << attempt;
    }
    // The fourth check goes over the limit: it disables the hook and emits the error instead of
    // scheduling another attempt. The wait leaves time for an attempt that should not come.
    manager._perform_health_check();
    spin_for(150ms);
    EXPECT_EQ(fakes.hook->install_calls(), 4) << "no fourth reinstallation";
    EXPECT_EQ(manager.hook_state(), HookState::DISABLED);
    EXPECT_EQ(errors, std::vector<std::string>{"Hook failed multiple times, disabled for safety"});
    EXPECT_EQ(log.count("", LOGGER, "ERROR", "Hook reinstallation failed"), 3);
    EXPECT_TRUE(log.has("", LOGGER, "WARNING", "Hook error detected, failure count: 4"));
    EXPECT_TRUE(
        log.has("", LOGGER, "ERROR", "Maximum consecutive failures reached, disabling hook"));
    // A health check of a disabled manager does nothing.
    manager._perform_health_check();
    spin_for(150ms);
    EXPECT_EQ(fakes.hook->install_calls(), 4);
}

TEST_F(HotkeyManagerTest, DisablingDuringAReinstallationKeepsTheHookOff) {
    auto& manager = make();
    ASSERT_TRUE(manager.enable());
    fakes.hook->lose();
    // Leaves a reinstallation pending, since the event loop has not run yet. Disabling now must
    // win over it.
    manager._perform_health_check();
    ASSERT_TRUE(manager.disable());
    spin_for(200ms);
    // Only the call made by enable(); a pending attempt that went through would make it 2.
    EXPECT_EQ(fakes.hook->install_calls(), 1);
    EXPECT_FALSE(fakes.hook->installed());
}

TEST_F(HotkeyManagerTest, ACombinationHeldByAnotherApplicationIsReportedAndTheRestWorks) {
    // The combination is taken before the manager exists, so the manager first meets the conflict
    // when its own hook is installed.
    fakes.hook->hold_elsewhere({{WIN | ALT, 'P'}});
    auto& manager =
        make("[hotkeys]\nshow_floating_window = \"win+alt+o\"\nsnippets = \"win+alt+p\"\n");
    LogCapture log;
    // Registered before the hook exists: reported when it is installed.
    ASSERT_TRUE(manager.register_hotkeys()) << "not a registration failure";
    // Without an installed hook nothing has been grabbed yet, so the conflict is still unknown.
    EXPECT_TRUE(unavailable.empty());
    ASSERT_TRUE(manager.enable());
    // enable() succeeds all the same; only the combination in conflict is announced, and win+alt+o
    // keeps working.
    EXPECT_EQ(unavailable, std::vector<std::string>{"win+alt+p"});
    EXPECT_EQ(manager.unavailable_hotkeys(), std::vector<std::string>{"win+alt+p"});
    EXPECT_TRUE(
        log.contains("ERROR - Hotkey unavailable: win+alt+p: Another application "
                     "already uses win+alt+p"))
        << log.text();

    // Later registrations do not announce it again.
    ASSERT_TRUE(manager.register_hotkey("ctrl+f2"));
    EXPECT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(chord({keys::VK_LWIN, keys::VK_LMENU}, 'O'), HookVerdict::SWALLOW);
    EXPECT_EQ(window.calls, SHOWN);

    // Once the other application lets go, the next grab of the set has it back.
    fakes.hook->hold_elsewhere({});
    // Reloading registers the same set again and so makes the hook grab it anew. The list of
    // unavailable hotkeys empties, and the signal count below stays at 1 because nothing new was
    // refused.
    ASSERT_TRUE(manager.reload_hotkeys());
    EXPECT_TRUE(manager.unavailable_hotkeys().empty());
    EXPECT_EQ(unavailable.size(), 1u);
}

TEST_F(HotkeyManagerTest, AFailingCallbackIsReportedAndTheNextPressStillWorks) {
    auto& manager = make();
    ASSERT_TRUE(manager.enable());
    int calls = 0;
    ASSERT_TRUE(manager.register_hotkey("ctrl+k", [&] {
        // Counted before the throw, so that only the first press fails and the second runs
        // through.
        if (++calls == 1) {
            throw std::runtime_error("window gone");
        }
    }));
    LogCapture log;
    // The verdict was given before the callback ran from the event loop, so the exception cannot
    // change it. It has to be caught there and turned into the signal and the log line.
    EXPECT_EQ(chord({keys::VK_LCONTROL}, 'K'), HookVerdict::SWALLOW);
    EXPECT_EQ(errors, std::vector<std::string>{"Hotkey callback error: window gone"});
    EXPECT_EQ(chord({keys::VK_LCONTROL}, 'K'), HookVerdict::SWALLOW);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Exception in hotkey callback: window gone"))
        << log.text();
}

TEST_F(HotkeyManagerTest, CleanupDropsPendingActionsAndLeavesAnInstanceThatCanStartAgain) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    // Pressed without running the event loop, so the action is still waiting when cleanup() is
    // called.
    fakes.key_state->hold({keys::VK_LWIN, keys::VK_LMENU});
    EXPECT_EQ(fakes.hook->press('O'), HookVerdict::SWALLOW);
    LogCapture log;
    manager.cleanup();
    spin_for(50ms);
    // The keys are still held, so it is the cleanup that stops the action and not the second look
    // at the modifiers.
    EXPECT_TRUE(window.calls.empty()) << "the pending action was dropped";
    EXPECT_EQ(manager.hook_state(), HookState::DISABLED);
    EXPECT_TRUE(manager.registered_hotkeys().empty());
    EXPECT_TRUE(fakes.hook->combinations().empty());
    EXPECT_FALSE(fakes.hook->installed());
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Cleaning up Keystrand hotkey manager"));
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Keystrand hotkey manager cleanup complete"));

    ASSERT_TRUE(manager.enable());
    // Cleanup emptied the registry, so enabling alone would not bring the hotkey back.
    ASSERT_TRUE(manager.register_hotkeys());
    // Needs no new hold(): the modifiers have been down since the first press.
    EXPECT_EQ(fakes.hook->press('O'), HookVerdict::SWALLOW);
    spin_for(30ms);
    EXPECT_EQ(window.calls, SHOWN);
}

// Registrations from another thread while the main thread's hook sees key presses: the two
// mutexes keep the registry and the grabs consistent (run under ThreadSanitizer).
TEST_F(HotkeyManagerTest, RegistrationFromAnotherThreadWhileTheHookRuns) {
    auto& manager = make(SHOW_WIN_ALT_O);
    ASSERT_TRUE(manager.enable());
    ASSERT_TRUE(manager.register_hotkeys());
    // The two flags tie the threads together: `pressing` lets the other thread begin, and `done`
    // ends the presses of the main thread.
    std::atomic<bool> pressing{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Start registering only once the hook is busy, so the two really overlap even when
        // this thread would otherwise be done before the main thread's first press.
        while (!pressing) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 200; ++i) {
            // Walks through ctrl+f1 to ctrl+f12 again and again; i = 13 gives ctrl+f2.
            std::string text = "ctrl+f" + std::to_string(1 + i % 12);
            EXPECT_TRUE(manager.register_hotkey(text));
            (void)manager.get_status();
            // As 12 is a multiple of 3, this removes the same four keys each time: f1, f4, f7 and
            // f10. The other eight stay registered, so together with win+alt+o the registry ends
            // with nine entries.
            if (i % 3 == 0) {
                manager.unregister_hotkey(text);
            }
        }
        done = true;
    });
    int swallowed = 0;
    // The body runs at least once, which sets `pressing`; without that the other thread would wait
    // for ever.
    do {
        pressing = true;
        swallowed += chord({keys::VK_LWIN, keys::VK_LMENU}, 'O') == HookVerdict::SWALLOW;
    } while (!done);
    // The final registry is read only after this, when nothing changes it any more.
    other.join();
    EXPECT_GT(swallowed, 0);
    EXPECT_TRUE(manager.is_registered("win+alt+o"));
    // The hook ends up with the combinations of the final registry.
    for (const auto& [text, value] : manager.registered_hotkeys()) {
        (void)value;
        EXPECT_TRUE(manager.is_registered(text));
    }
    // The counts can be compared because each text here names a different combination; two
    // spellings of one combination would count twice in the registry but once in the hook.
    EXPECT_EQ(fakes.hook->combinations().size(), manager.registered_hotkeys().size());
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    // The actions and reinstallations run from Qt timers, which need an application object with
    // its event loop. It has to exist before the first test and outlive the last one, hence a
    // main() of its own.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
