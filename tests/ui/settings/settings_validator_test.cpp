// The settings validator: each key's rule, the order of its messages, and the hotkey and
// address conflicts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings_store.h"
#include "settings_test_support.h"
#include "ui/windows/settings/settings_validator.h"

namespace dorvella::ui {
namespace {

// Feeds settings maps to the validator and compares its complete message list, then checks hotkeys
// held by different settings against each other. The first half is table driven: a row names the
// settings and the messages they must give, and an empty list means the settings are valid. The
// second half writes a settings file, opens a store over it and passes a draft, so a conflict can
// arise between a drafted value and a stored or default one. Both halves compare whole vectors, so
// a missing, extra or reordered message fails the test.
struct Case {
    const char* name;
    ValueMap settings;
    std::vector<std::string> messages;
};

// Adds nothing to the base class; it exists so that TEST_P has a suite name to which the Case
// parameter type is bound.
class ValidatorTable : public ::testing::TestWithParam<Case> {};

TEST_P(ValidatorTable, GivesTheExpectedMessages) {
    SettingsValidator validator;
    // The result is a pair, the verdict first and the messages second.
    const auto [valid, messages] = validator.validate_all_settings(GetParam().settings);
    EXPECT_EQ(messages, GetParam().messages);
    // The verdict must agree with the list: true exactly when no message is expected.
    EXPECT_EQ(valid, GetParam().messages.empty());
}

// Messages follow the order in which a row writes its settings: show_floating_window, other, third
// is not alphabetical. A key error starts with its key; a conflict has no such prefix and comes
// after the key errors. Keys without a rule, such as theme2 or system.x, pass with any value.
// Within one map hotkeys are compared as written, so "Win+Alt+O" does not clash with "win+alt+o".
// The lambda at the end turns the row's name into part of the test name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidatorTable,
    ::testing::Values(
        Case{"transparency_in_range", {{"ui.floating_window.transparency", 0.9}}, {}},
        Case{"transparency_out_of_range",
             {{"ui.floating_window.transparency", 101}},
             {"ui.floating_window.transparency: Transparency must be between 0 and 100"}},
        Case{"transparency_not_a_number",
             {{"ui.floating_window.transparency", "high"}},
             {"ui.floating_window.transparency: Transparency must be between 0 and 100"}},
        Case{"theme",
             {{"ui.floating_window.theme", "blue"}, {"ui.floating_window.theme2", "any"}},
             {"ui.floating_window.theme: Theme must be 'dark' or 'light'"}},
        Case{"font_size_low",
             {{"ui.floating_window.font_size", 7}},
             {"ui.floating_window.font_size: Font size must be between 8 and 24"}},
        Case{"font_size_fraction",
             {{"ui.floating_window.font_size", 12.5}},
             {"ui.floating_window.font_size: Font size must be between 8 and 24"}},
        Case{"font_size_edges", {{"ui.floating_window.font_size", 24}}, {}},
        Case{"auto_focus",
             {{"ui.floating_window.auto_focus", "yes"}},
             {"ui.floating_window.auto_focus: Auto focus must be true or false"}},
        Case{"tray",
             {{"ui.system_tray.minimize_to_tray", 1},
              {"ui.system_tray.show_notifications", true},
              {"ui.system_tray.icon", 3}},
             {"ui.system_tray.minimize_to_tray: System tray settings must be true or false"}},
        Case{"hotkeys",
             {{"hotkeys.show_floating_window", ""}, {"hotkeys.other", 5}, {"hotkeys.third", "   "}},
             {"hotkeys.show_floating_window: Invalid hotkey format",
              "hotkeys.other: Hotkey must be a string", "hotkeys.third: Invalid hotkey format"}},
        Case{"ai_keys_and_models",
             {{"ai.openai.api_key", " "}, {"ai.openai.model", ""}, {"ai.openai.other", 1}},
             {"ai.openai.api_key: API key cannot be empty",
              "ai.openai.model: Model name cannot be empty"}},
        Case{"urls",
             {{"ai.gateway_url", "ftp://example.com"},
              {"ai.local.base_url", "http://localhost:8080/v1"},
              {"ai.ip.base_url", "https://10.0.0.1"},
              {"ai.name.base_url", "https://api.example.co.uk/"},
              {"ai.bad.base_url", "https://-bad.example.com"}},
             {"ai.gateway_url: Invalid URL format", "ai.bad.base_url: Invalid URL format"}},
        Case{"system",
             {{"system.auto_start", "true"}, {"system.debug_mode", false}, {"system.x", 1}},
             {"system.auto_start: System settings must be true or false"}},
        Case{"agents_and_providers_take_anything",
             {{"agents.translation.temperature", "hot"}, {"providers.openai.api_key", ""}},
             {}},
        Case{"hotkey_conflict_names_the_later_action_first",
             {{"hotkeys.a", "win+alt+o"}, {"hotkeys.b", "win+alt+o"}, {"hotkeys.c", "Win+Alt+O"}},
             {"Hotkey conflict: 'win+alt+o' is assigned to both 'b' and 'a'"}},
        Case{"url_conflict",
             {{"ai.first.base_url", "https://api.example.com"},
              {"ai.second.gateway_url", "https://api.example.com"}},
             {"Gateway URL conflict: 'https://api.example.com' is used by both 'second' and "
              "'first'"}},
        Case{"key_errors_come_before_conflicts",
             {{"hotkeys.a", "x"}, {"hotkeys.b", "x"}, {"system.auto_start", 0}},
             {"system.auto_start: System settings must be true or false",
              "Hotkey conflict: 'x' is assigned to both 'b' and 'a'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hotkeys of different settings against each other, the draft over the stored file.
TEST(HotkeysAcrossSettings, AChangeThatTakesAnotherSettingsCombinationIsRefusedNamingBoth) {
    // One row: the file as stored, the unsaved draft laid over it, and the conflicts this pair
    // must give.
    struct Conflict {
        const char* name;
        std::string stored;
        ValueMap draft;
        std::vector<std::string> messages;
    };
    // Three holders with three different combinations, so the base file has no conflict and a
    // message must come from the draft.
    const std::string stored =
        "[hotkeys]\nshow_floating_window = \"win+alt+o\"\n[voice]\nhotkey = \"win+alt+v\"\n"
        "[agents.polish]\nhotkey = \"ctrl+alt+p\"\n";
    // Here spelling does not matter: "Win + Alt + O" in the draft meets the stored "win+alt+o".
    // The main or voice hotkey is named before the agent whichever of them changed, and the quoted
    // text is the agent's spelling. A voice hotkey missing from the file counts as win+alt+v, and
    // voice switched off in the draft frees it. A conflict already in the file, such as polish and
    // grammar both on ctrl+alt+p, is not reported when the draft changes only the theme.
    const Conflict cases[] = {
        {"agent takes the main hotkey",
         stored,
         {{"agents.polish.hotkey", "Win + Alt + O"}},
         {"Hotkey conflict: 'Win + Alt + O' is used by both the main hotkey and the hotkey of "
          "agent polish"}},
        {"new agent takes the voice hotkey",
         stored,
         {{"agents.my_agent.name", "Mine"}, {"agents.my_agent.hotkey", "win+alt+v"}},
         {"Hotkey conflict: 'win+alt+v' is used by both the voice hotkey and the hotkey of "
          "agent my_agent"}},
        {"main hotkey takes an agent's",
         stored,
         {{"hotkeys.show_floating_window", "ctrl+alt+p"}},
         {"Hotkey conflict: 'ctrl+alt+p' is used by both the main hotkey and the hotkey of "
          "agent polish"}},
        {"voice takes an agent's, spelled otherwise",
         stored,
         {{"voice.hotkey", "Ctrl+Alt+P"}},
         {"Hotkey conflict: 'ctrl+alt+p' is used by both the voice hotkey and the hotkey of "
          "agent polish"}},
        {"the default voice hotkey counts",
         "[agents.polish]\nhotkey = \"ctrl+alt+p\"\n",
         {{"agents.polish.hotkey", "win+alt+v"}},
         {"Hotkey conflict: 'win+alt+v' is used by both the voice hotkey and the hotkey of "
          "agent polish"}},
        {"voice turned off in the same draft",
         stored,
         {{"voice.enabled", false}, {"agents.polish.hotkey", "win+alt+v"}},
         {}},
        {"a free combination", stored, {{"agents.polish.hotkey", "ctrl+alt+g"}}, {}},
        {"an agent's hotkey cleared", stored, {{"agents.polish.hotkey", ""}}, {}},
        {"an old conflict the draft does not touch",
         stored + "[agents.grammar]\nhotkey = \"ctrl+alt+p\"\n",
         {{"ui.floating_window.theme", "light"}},
         {}},
    };
    for (const Conflict& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own temporary folder, so nothing stored by one row reaches the next.
        // The file is declared before the store because the store works on its configuration.
        testing::SettingsFile file(c.stored);
        SettingsStore store(file.config());
        EXPECT_EQ(hotkey_conflicts_across_settings(store, c.draft), c.messages);
    }
}

}  // namespace
}  // namespace dorvella::ui
