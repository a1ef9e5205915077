/*
 * Checks the key and modifier tables, the hotkey grammar and the way a KeystrandHotkeyConfig
 * changes its entries. Each test starts from its own config object and compares it with the shared
 * DEFAULT_HOTKEYS, which must stay unchanged whatever a config does. Entries change by a direct
 * set, by a reset or by loading the [hotkeys] table through a ConfigManager; a direct set_hotkey
 * drops the priority to 0, while a load keeps it. Refusals are checked twice, by the state left
 * behind and by the logged reason.
 */
#include "config/hotkey_config.h"
#include "config/config_manager.h"
#include "platform_integration/key_definitions.h"

#include <gtest/gtest.h>

#include <memory>

#include "fake_data_protection.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::LogCapture;

// Used both to match single log entries and, in the validation test, to show that this logger
// wrote nothing.
constexpr const char* LOGGER = "keystrand_hotkey_config";
constexpr HotkeyAction SHOW = HotkeyAction::SHOW_FLOATING_WINDOW;

TEST(HotkeyConfigTest, TablesHoldTheDocumentedNamesAndCodes) {
    EXPECT_EQ(hotkey_action_text(SHOW), "show_floating_window");
    // The four values are separate bits, so each combination has a sum of its own: win+alt is 8 +
    // 1 = 9.
    EXPECT_EQ(VALID_MODIFIERS.at("win"), 8);
    EXPECT_EQ(VALID_MODIFIERS.at("ctrl"), 2);
    EXPECT_EQ(VALID_MODIFIERS.at("alt"), 1);
    EXPECT_EQ(VALID_MODIFIERS.at("shift"), 4);
    // Letters and digits carry the code of their upper-case character, so "a" is 65. Some keys
    // have two names with one code: esc and escape are 27, the apostrophe and quote are 222.
    const std::pair<const char*, int> keys[] = {{"a", 65},
                                                {"z", 90},
                                                {"0", 48},
                                                {"9", 57},
                                                {"f1", 112},
                                                {"f12", 123},
                                                {"space", 32},
                                                {"enter", 13},
                                                {"tab", 9},
                                                {"esc", 27},
                                                {"escape", 27},
                                                {"'", 222},
                                                {"quote", 222},
                                                {"comma", 188},
                                                {"period", 190},
                                                {"slash", 191},
                                                {"backslash", 220},
                                                {"semicolon", 186},
                                                {"equals", 187},
                                                {"minus", 189},
                                                {"leftbracket", 219},
                                                {"rightbracket", 221}};
    for (const auto& [name, code] : keys) {
        EXPECT_EQ(VALID_KEYS.at(name), code) << name;
    }
    // One key table with the hotkey manager: its navigation keys and second spellings too.
    EXPECT_EQ(&VALID_KEYS, &keys::VK_CODES);
    // Letters, digits, function keys, then all other names. Second spellings count as entries too,
    // so adding one changes the last number.
    EXPECT_EQ(VALID_KEYS.size(), 26u + 10u + 12u + 30u);
    // The last two fields are enabled and priority; the tests below rely on the default priority
    // being 10, not 0.
    const HotkeyConfig& def = DEFAULT_HOTKEYS.at(SHOW);
    EXPECT_EQ(def, (HotkeyConfig{SHOW, "win+alt+o", "Show/hide floating input window", true, 10}));
}

TEST(HotkeyConfigTest, ValidationFollowsTheGrammarAndLogsWhy) {
    struct Case {
        // A Value and not a string, so that rows can also pass a number or no value at all.
        Value text;
        bool valid;
        const char* level;  // nullptr: nothing logged
        std::string message;
    };
    // Case, spaces around the plus and a repeated modifier are accepted. A hotkey without win is
    // valid but warned about. "win++o" splits into win, an empty part and o, so the message names
    // an empty modifier and ends after the colon. The function keys stop at f12, which makes f13
    // an invalid key. Empty text and values that are not text are refused without a log entry.
    const Case cases[] = {
        {"win+alt+o", true, nullptr, ""},
        {"Win + Alt + O", true, nullptr, ""},
        {"ctrl+win+f12", true, nullptr, ""},
        {"win+win+a", true, nullptr, ""},
        {"win+alt+leftbracket", true, nullptr, ""},
        {"ctrl+shift+a", true, "WARNING",
         "Keystrand-style hotkeys should use 'win' modifier: ctrl+shift+a"},
        {"o", false, "ERROR", "Hotkey must have at least modifier+key: o"},
        {"win+alt+home", true, nullptr, ""},
        {"win+alt+lbracket", true, nullptr, ""},
        {"win+alt+f13", false, "ERROR", "Invalid key: f13"},
        {"cmd+o", false, "ERROR", "Invalid modifier: cmd"},
        {"win++o", false, "ERROR", "Invalid modifier: "},
        {"", false, nullptr, ""},
        {42, false, nullptr, ""},
        {Value(), false, nullptr, ""},
    };
    KeystrandHotkeyConfig config;
    for (const Case& c : cases) {
        SCOPED_TRACE(to_display_string(c.text));
        // A new capture for each row, so a message from an earlier row cannot satisfy or spoil
        // this one.
        LogCapture log;
        EXPECT_EQ(config.validate_hotkey_string(c.text), c.valid);
        if (c.level) {
            EXPECT_TRUE(log.has("", LOGGER, c.level, c.message)) << log.text();
        } else {
            // Looks for the logger's name alone; entries of other loggers would not fail the row.
            EXPECT_EQ(log.text().find(LOGGER), std::string::npos) << log.text();
        }
    }
}

TEST(HotkeyConfigTest, SetHotkeyReplacesThePriorityAndKeepsTheDescription) {
    KeystrandHotkeyConfig config;
    LogCapture log;
    EXPECT_TRUE(config.set_hotkey(SHOW, "win+alt+y"));
    // Only the text was passed in: the description stays, the entry is enabled, and the priority
    // falls from 10 to 0.
    EXPECT_EQ(*config.get_hotkey_config(SHOW),
              (HotkeyConfig{SHOW, "win+alt+y", "Show/hide floating input window", true, 0}));
    EXPECT_TRUE(
        log.has("", LOGGER, "INFO", "Updated hotkey config for show_floating_window: win+alt+y"));
}

TEST(HotkeyConfigTest, AnInvalidHotkeyIsRejectedAndTheOldOneStays) {
    KeystrandHotkeyConfig config;
    LogCapture log;
    // The update is all or nothing. With f13 refused, the new description and priority 3 are
    // dropped too, so the entry still equals the default.
    EXPECT_FALSE(config.set_hotkey_config(SHOW, "win+alt+f13", std::string("d"), true, 3));
    EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Invalid hotkey string: win+alt+f13"));
    EXPECT_EQ(*config.get_hotkey_config(SHOW), DEFAULT_HOTKEYS.at(SHOW));
}

TEST(HotkeyConfigTest, ConflictsWithASingleActionOnlyWithoutExclusion) {
    KeystrandHotkeyConfig config;
    EXPECT_TRUE(config.get_hotkey_conflicts().empty());
    // Leaving out the action that owns the hotkey lets it be set again to its own value without
    // counting as a conflict.
    EXPECT_FALSE(config.has_hotkey_conflict("win+alt+o", SHOW));
    EXPECT_TRUE(config.has_hotkey_conflict("WIN+ALT+O"));
    // Two spellings of one combination are one hotkey.
    EXPECT_TRUE(config.has_hotkey_conflict("win + alt + o"));
    // The order of the modifiers does not matter either, so the comparison cannot be one of plain
    // text.
    EXPECT_TRUE(config.has_hotkey_conflict("alt+win+o"));
    EXPECT_FALSE(config.has_hotkey_conflict("win+alt+p"));
    // The same hotkey as before, now with enabled false, so the changed answer below comes from
    // that flag alone.
    ASSERT_TRUE(config.set_hotkey_config(SHOW, "win+alt+o", std::nullopt, false, 0));
    EXPECT_FALSE(config.has_hotkey_conflict("win+alt+o"));  // disabled actions never conflict
}

TEST(HotkeyConfigTest, ResetGivesAFreshCopyOfTheDefaults) {
    KeystrandHotkeyConfig config;
    // Moves the entry away from its default first; otherwise the comparison after the reset would
    // prove nothing.
    ASSERT_TRUE(config.set_hotkey(SHOW, "win+k"));
    LogCapture log;
    config.reset_to_defaults();
    EXPECT_TRUE(log.has("", LOGGER, "INFO", "Reset hotkey configurations to defaults"));
    EXPECT_EQ(config.get_all_hotkey_configs(), DEFAULT_HOTKEYS);
    // Fails if a config worked on the shared default map itself, since "win+k" would then have
    // ended up there.
    EXPECT_EQ(DEFAULT_HOTKEYS.at(SHOW).hotkey_string, "win+alt+o");
}

class HotkeyLoadTest : public ::testing::Test {
protected:
    // The file has to exist before the manager is built, because the tests pass the manager
    // straight to the load.
    std::unique_ptr<ConfigManager> settings(const std::string& content) {
        testing::write_file(dir / "settings.toml", content);
        return std::make_unique<ConfigManager>(dir.path(),
                                               std::make_shared<testing::FakeDataProtection>());
    }
    testing::TempDir dir;
};

TEST_F(HotkeyLoadTest, LoadsTheTableKeepingPriority) {
    // The second entry belongs to another action name; its presence must not make the load fail.
    auto cm =
        settings("[hotkeys]\nshow_floating_window = \"win+alt+x\"\nother_action = \"win+q\"\n");
    KeystrandHotkeyConfig config;
    LogCapture log;
    EXPECT_TRUE(config.load_from_config_manager(*cm));
    EXPECT_EQ(*config.get_hotkey_config(SHOW),
              (HotkeyConfig{SHOW, "win+alt+x", "Show/hide floating input window", true, 10}));
    EXPECT_TRUE(log.has("", LOGGER, "INFO",
                        "Successfully loaded hotkey configurations from ConfigManager"));
    // The same config after a load: a direct set still puts the priority, 10 until now, to 0.
    EXPECT_TRUE(config.set_hotkey(SHOW, "win+alt+y"));
    EXPECT_EQ(config.get_hotkey_config(SHOW)->priority, 0);
}

TEST_F(HotkeyLoadTest, UpperCaseActionNamesCountAndBadEntriesAreRejected) {
    auto cm = settings("[hotkeys]\nSHOW_FLOATING_WINDOW = \"win+alt+u\"\n");
    KeystrandHotkeyConfig config;
    EXPECT_TRUE(config.load_from_config_manager(*cm));
    EXPECT_EQ(config.get_hotkey_config(SHOW)->hotkey_string, "win+alt+u");

    // The entries are raw TOML: the first is a quoted text with a valid modifier and an unknown
    // key, the second an integer.
    for (const char* entry : {"\"alt+nothing\"", "12"}) {
        auto bad = settings(std::string("[hotkeys]\nshow_floating_window = ") + entry + "\n");
        KeystrandHotkeyConfig fresh;
        LogCapture log;
        // A refused entry does not fail the load. It returns true, logs the error and leaves the
        // default hotkey in place.
        EXPECT_TRUE(fresh.load_from_config_manager(*bad));
        EXPECT_EQ(fresh.get_hotkey_config(SHOW)->hotkey_string, "win+alt+o");
        // The log shows the value, not its TOML form, so the quotes of the text entry are gone.
        std::string shown = entry[0] == '"' ? "alt+nothing" : "12";
        EXPECT_TRUE(log.has("", LOGGER, "ERROR", "Invalid hotkey string: " + shown)) << log.text();
    }
}

}  // namespace
}  // namespace dorvella
