// The whole-configuration operations behind import and reset: the merge rule, the check of a
// configuration from outside, the defaults (which pass that check), and the URL form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/url_form.h"

namespace dorvella {
namespace {

// Table over table merges key by key, so font_size 14 survives two levels down although only theme
// is given. In all other pairings the new value wins whole: a text replaces the hotkeys table, and
// the list {1, 2} becomes {3} rather than {1, 2, 3}.
TEST(MergeConfigurations, TablesMergeAtAnyDepthAndOtherValuesReplace) {
    const ValueMap base{
        {"ui", ValueMap{{"floating_window", ValueMap{{"theme", "dark"}, {"font_size", 14}}},
                        {"boundary_margin", 20}}},
        {"hotkeys", ValueMap{{"show_floating_window", "win+alt+o"}}},
        {"list", ValueList{1, 2}}};
    const ValueMap over{{"ui", ValueMap{{"floating_window", ValueMap{{"theme", "light"}}}}},
                        {"hotkeys", "not a table"},
                        {"list", ValueList{3}},
                        {"new", ValueMap{{"a", 1}}}};
    const ValueMap expected{
        {"ui", ValueMap{{"floating_window", ValueMap{{"theme", "light"}, {"font_size", 14}}},
                        {"boundary_margin", 20}}},
        {"hotkeys", "not a table"},
        {"list", ValueList{3}},
        {"new", ValueMap{{"a", 1}}}};
    EXPECT_EQ(merge_configurations(base, over), expected);
}

struct Case {
    const char* name;
    ValueMap configuration;
    // The full messages in the order they are reported; an empty list means that the configuration
    // is valid.
    std::vector<std::string> errors;
};

class ValidateConfiguration : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateConfiguration, ReportsEachProblemByItsKey) {
    const auto [valid, errors] = validate_configuration(GetParam().configuration);
    // The comparison is ordered, so one bad key must not stop the check of those after it, and the
    // messages must follow the order of the keys.
    EXPECT_EQ(errors, GetParam().errors);
    EXPECT_EQ(valid, GetParam().errors.empty());
}

// The empty configuration passes, so no section is required. "win+alt" is refused because it has
// modifiers but no key, while "ctrl+alt+o" in the same table gives no message. The numbers lie
// outside their ranges: 30 against 8 to 24 for the font size, 3.0 against 0 to 2 for the
// temperature.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateConfiguration,
    ::testing::Values(
        Case{"empty", {}, {}}, Case{"defaults", get_default_configuration(), {}},
        Case{"section_not_a_table", {{"agents", "x"}}, {"agents: must be a table"}},
        Case{"hotkeys",
             {{"hotkeys", ValueMap{{"a", "win+alt"}, {"b", 3}, {"c", "ctrl+alt+o"}}}},
             {"hotkeys.a: Invalid hotkey format", "hotkeys.b: Invalid hotkey format"}},
        Case{"window_and_tray",
             {{"ui", ValueMap{{"floating_window", ValueMap{{"font_size", 30}, {"theme", "blue"}}},
                              {"system_tray", ValueMap{{"minimize_to_tray", "yes"}}}}}},
             {"ui.floating_window.font_size: must be a whole number from 8 to 24",
              "ui.floating_window.theme: Theme must be 'dark' or 'light'",
              "ui.system_tray.minimize_to_tray: must be true or false"}},
        Case{"agents",
             {{"agents", ValueMap{{"summary", ValueMap{{"prompt", 5}, {"temperature", 3.0}}},
                                  {"bad", "text"}}}},
             {"agents.summary.prompt: must be a text",
              "agents.summary.temperature: must be a number from 0 to 2",
              "agents.bad: must be a table"}},
        Case{"keys_and_addresses",
             {{"providers", ValueMap{{"openai", ValueMap{{"api_key", 12}}}}},
              {"ai_services", ValueMap{{"ai_gateway_url", "ftp://x.example.com"}}}},
             {"providers.openai.api_key: API key must be a text",
              "ai_services.ai_gateway_url: Invalid URL format"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlForm, AcceptsTheAddressesTheSettingsUse) {
    // The scheme may be in capitals, localhost and an IP address count as hosts, and a query may
    // follow the host without a slash.
    for (const char* good : {"http://localhost:3000/v1", "https://api.deepseek.com",
                             "https://dashscope.aliyuncs.com/compatible-mode/v1",
                             "HTTP://127.0.0.1:8080", "https://example.com/", "https://a.io?x=1"}) {
        EXPECT_TRUE(is_url_form(good)) << good;
    }
    // In turn: another scheme, no host, a host without a dot that is not localhost, no scheme, a
    // host that starts with a hyphen, and a space in the path or in the host.
    for (const char* bad :
         {"ftp://example.com", "https://", "https://example", "localhost:3000",
          "https://-x.example.com", "https://example.com/a b", "https://exa mple.com"}) {
        EXPECT_FALSE(is_url_form(bad)) << bad;
    }
}

}  // namespace
}  // namespace dorvella
