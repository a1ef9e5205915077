// The settings table: every key's default survives the file (written, read again, the same typed
// value, and it passes the key's own check); a stored value that fails a key's check is answered
// with the default; and each rule says the same through the typed read, the key's check and the
// check of a configuration.

#include "config/settings_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_manager.h"
#include "config/dotted_keys.h"
#include "config/settings_reader.h"
#include "config/settings_store.h"
#include "fake_data_protection.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::FakeDataProtection;
using testing::TempDir;

// A reader over settings tables held in memory, as a file would hold them.
class TableReader : public SettingsReader {
public:
    explicit TableReader(ValueMap root) : root_(std::move(root)) {}
    // A missing key is answered with an empty Value. The value found is copied out, so the caller
    // holds no pointer into root_.
    Value stored(std::string_view dotted_key) const override {
        const Value* value = find_at(root_, dotted_key);
        return value != nullptr ? *value : Value();
    }

private:
    // Nested tables, not dotted names: find_at walks down from here one part of the key at a time.
    ValueMap root_;
};

// A parameter for each template: its known ones, or an agent/provider/action of the user's own.
template <typename K>
std::vector<std::string> parameters_of() {
    std::vector<std::string> out(K::instances.begin(), K::instances.end());
    // A template without known instances still gets one made-up parameter, so the loops over
    // templates cannot pass it by.
    if (out.empty()) {
        out.emplace_back("my_own");
    }
    return out;
}

// What the test writes for one key and expects back.
struct Written {
    std::string key;
    // Marks a key that stands for a whole table. Such keys are written before the single values
    // and are not compared after reading back.
    bool table = false;
    // Reads the key from a reader: (the value found, its default), both as settings values.
    std::function<std::pair<std::optional<Value>, Value>(const SettingsReader&)> read;
};

template <typename T>
std::optional<Value> as_value(const std::optional<T>& value) {
    // Tests whether a value is present, not whether it is true: an optional holding false becomes
    // Value(false), and only an empty one stays empty.
    return value ? std::optional<Value>(Value(*value)) : std::nullopt;
}

// Turns the compile-time lists of keys into one run-time list. Each entry keeps its key type K
// inside the lambda, so the tests can loop over keys of different value types.
std::vector<Written> every_key() {
    std::vector<Written> out;
    keys::ALL_KEYS::for_each([&]<typename K>() {
        out.push_back({std::string(K::name), K::check.kind == keys::Check::Kind::TABLE,
                       [](const SettingsReader& r) {
                           // The first half is empty when the key is absent or its stored value is
                           // refused; the second is the default, whatever is stored.
                           return std::pair{as_value(r.find<K>()), Value(K::default_value())};
                       }});
    });
    keys::ALL_TEMPLATES::for_each([&]<typename K>() {
        for (const std::string& parameter : parameters_of<K>()) {
            out.push_back({keys::instantiate(K::pattern, parameter),
                           K::check.kind == keys::Check::Kind::TABLE,
                           [parameter](const SettingsReader& r) {
                               // The parameter is captured by copy, because the vector it comes
                               // from is gone when the tests call this lambda.
                               return std::pair{as_value(r.find<K>(parameter)),
                                                Value(K::default_value(parameter))};
                           }});
        }
    });
    return out;
}

// A value that fails `check`: out of range, not a choice, no hotkey, or of another type.
std::vector<Value> failing_values(const keys::Check& check) {
    using Kind = keys::Check::Kind;
    // Every value must fail for any key of the kind, so the numbers are derived from the key's own
    // limits.
    switch (check.kind) {
        case Kind::ANY:
            // Nothing can fail this kind, so such keys add no cases.
            return {};
        case Kind::BOOLEAN:
            return {Value("true"), Value(1)};
        case Kind::TEXT:
            return {Value(12), Value(true)};
        case Kind::NUMBER:
            // With limits 0 and 100 this gives -1, 100.5 and the text "1".
            return {Value(check.low - 1), Value(check.high + 0.5), Value("1")};
        case Kind::WHOLE:
            // With limits 8 and 24 this gives 7, 25, 8.5 and true; the last makes sure that a
            // boolean is not taken for the number 1.
            return {Value(check.low - 1), Value(check.high + 1), Value(check.low + 0.5),
                    Value(true)};
        case Kind::CHOICE:
            return {Value("no-such-choice"), Value(1)};
        case Kind::HOTKEY:
            // No modifier, an unknown key, and a value that is not text.
            return {Value("o"), Value("win+alt+f13"), Value(3)};
        case Kind::URL:
            return {Value("ftp://example.com"), Value(1)};
        case Kind::TABLE:
            return {Value("x")};
        case Kind::LIST:
            return {Value(1)};
    }
    // Not reached for the kinds above; it gives the function a result on every path.
    return {};
}

// Called twice on one folder, it gives a second manager that knows the settings only from the
// saved file.
std::unique_ptr<ConfigManager> open_settings(const TempDir& dir) {
    return std::make_unique<ConfigManager>(dir.path(), std::make_shared<FakeDataProtection>());
}

TEST(SettingsKeyTable, EveryDefaultSurvivesTheFileAndPassesItsOwnCheck) {
    const std::vector<Written> keys = every_key();
    // Guards against an empty or cut-down list, with which the loops below would pass without
    // testing much.
    ASSERT_GT(keys.size(), 40u);
    TempDir dir;
    {
        auto config = open_settings(dir);
        // Tables first: a table written after its keys would replace them.
        for (bool tables : {true, false}) {
            for (const Written& key : keys) {
                if (key.table == tables) {
                    // The manager serves as the reader here just to get at the default, the second
                    // half of the pair, which is then stored under the same key.
                    ASSERT_TRUE(config->set(key.key, key.read(*config).second)) << key.key;
                }
            }
        }
        ASSERT_TRUE(config->save());
    }
    auto reread = open_settings(dir);
    // This test reads through a SettingsStore and the next one through the manager itself, so both
    // are covered as readers.
    SettingsStore store(*reread);
    for (const Written& key : keys) {
        SCOPED_TRACE(key.key);
        const auto [found, fallback] = key.read(store);
        ASSERT_TRUE(found.has_value()) << "the default as stored fails the key's own check";
        // A table is only checked for being readable. By now it also holds the values written for
        // the keys inside it, so it need not equal its default.
        if (!key.table) {
            EXPECT_EQ(*found, fallback);
        }
    }
    // The defaults of the whole configuration are the table's, and they pass its checks.
    const auto [valid, errors] = validate_configuration(get_default_configuration());
    EXPECT_TRUE(valid) << (errors.empty() ? "" : errors.front());
}

TEST(SettingsKeyTable, AStoredValueThatFailsItsCheckIsAnsweredWithTheDefault) {
    int checked = 0;
    for (const Written& key : every_key()) {
        // Looks the key up by its dotted name, which also has to work for names made from a
        // template.
        const keys::KeyInfo* info = keys::find_key(key.key);
        ASSERT_NE(info, nullptr) << key.key;
        for (const Value& bad : failing_values(info->check)) {
            SCOPED_TRACE(key.key + " = " + to_display_string(bad));
            // A new folder for each value, so the file holds this one bad setting and nothing left
            // from the pass before.
            TempDir dir;
            {
                auto config = open_settings(dir);
                // Setting and saving a bad value succeeds. The check is applied when the value is
                // read, so a file edited by hand is covered by the same rule.
                ASSERT_TRUE(config->set(key.key, bad));
                ASSERT_TRUE(config->save());
            }
            auto reread = open_settings(dir);
            const auto [found, fallback] = key.read(*reread);
            EXPECT_FALSE(found.has_value());
            // The reader's answer is the default (get = find, else the default).
            EXPECT_FALSE(info->check.accepts(bad));
            // The check of a configuration expects nested tables, so the dotted key is first
            // unfolded: "voice.hotkey" becomes a voice table with a hotkey entry.
            const auto [valid, errors] =
                validate_configuration(nest_dotted_keys(ValueMap{{key.key, bad}}));
            EXPECT_FALSE(valid);
            ++checked;
        }
    }
    // Makes sure that the inner loop really ran; without it, empty lists of failing values would
    // go unnoticed.
    EXPECT_GT(checked, 100);
}

TEST(SettingsKeyTable, TypedReadsAnswerTheStoredValueOrTheDefault) {
    // Holds one value out of range, one whole number written as a fraction, and two agents that
    // each lack what the other has.
    TableReader reader(ValueMap{
        {"ui", ValueMap{{"floating_window", ValueMap{{"font_size", 30}, {"theme", "light"}}}}},
        {"processing", ValueMap{{"debounce_ms", 250.0}}},
        {"agents", ValueMap{{"polish", ValueMap{{"temperature", 0.7}}},
                            {"summary", ValueMap{{"prompt", "Sum up."}}}}},
    });
    EXPECT_EQ(reader.get<keys::FontSize>(), 14);     // 30 is out of range
    EXPECT_EQ(reader.get<keys::Theme>(), "light");   // stored
    EXPECT_EQ(reader.get<keys::DebounceMs>(), 250);  // a whole number written as 250.0
    EXPECT_EQ(reader.get<keys::AutoFocus>(), true);  // absent
    EXPECT_EQ(reader.get<keys::AgentTemperature>("polish"), 0.7);
    // The summary agent has an entry but no temperature in it, so the default fills in for the
    // single value, not for the whole agent.
    EXPECT_EQ(reader.get<keys::AgentTemperature>("summary"), 0.3);
    EXPECT_EQ(reader.get<keys::AgentPrompt>("summary"), "Sum up.");
    // The default depends on the parameter: polish has a built-in prompt, while the unknown agent
    // "other" below gets an empty one.
    EXPECT_NE(reader.get<keys::AgentPrompt>("polish").find("editor"), std::string::npos)
        << "a built-in agent's default prompt is its own";
    EXPECT_EQ(reader.get<keys::AgentPrompt>("other"), "");
    // A stored table is answered as it is: the two agents above, with no built-in ones mixed in.
    EXPECT_EQ(reader.get<keys::AgentTable>().size(), 2u);
    // find leaves an absent key empty, where get would answer with the default.
    EXPECT_FALSE(reader.find<keys::GatewayUrl>().has_value());
}

// The typed read (find) of a dotted key, whichever key or template of the table it names.
std::optional<Value> typed_find(const SettingsReader& reader, const std::string& dotted_key) {
    std::optional<Value> out;
    // Kept apart from out, because out is also empty when the key was found but its value was
    // refused.
    bool matched = false;
    keys::ALL_KEYS::for_each([&]<typename K>() {
        // for_each visits every key, so the flag makes the first match count. Plain keys come
        // first and win over a template that fits the same name.
        if (!matched && K::name == dotted_key) {
            matched = true;
            out = as_value(reader.find<K>());
        }
    });
    keys::ALL_TEMPLATES::for_each([&]<typename K>() {
        // The parameter is worked out in the first part of the if, so the body can use it; it is
        // empty when the pattern does not fit the key.
        if (auto parameter = keys::parameter_of(K::pattern, dotted_key); !matched && parameter) {
            matched = true;
            out = as_value(reader.find<K>(*parameter));
        }
    });
    // Fails the test for a name outside the table, which would otherwise look like a refused
    // value.
    EXPECT_TRUE(matched) << dotted_key;
    return out;
}

// One rule, three places: the key's check, the typed read and the check of a configuration.
struct RuleCase {
    const char* key;
    Value value;
    bool accepted;
    // The check of a configuration says this (after "{key}: ") when the value is refused.
    const char* message;
};

class SettingsRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SettingsRule, TheCheckTheReadAndTheConfigurationCheckAgree) {
    const RuleCase& c = GetParam();
    const keys::KeyInfo* info = keys::find_key(c.key);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->check.accepts(c.value), c.accepted);

    // One nested map serves both the configuration check and the typed read, so the two judge the
    // same data.
    const ValueMap configuration = nest_dotted_keys(ValueMap{{c.key, c.value}});
    const auto [valid, errors] = validate_configuration(configuration);
    EXPECT_EQ(valid, c.accepted);
    if (!c.accepted) {
        // The whole list is compared: one bad value gives exactly one error, such as
        // "voice.max_recording_time: must be a whole number from 5 to 600", and the keys missing
        // from this small configuration give none.
        EXPECT_EQ(errors, std::vector<std::string>{std::string(c.key) + ": " + c.message});
    }

    // The typed read gives the stored value exactly when it is accepted.
    const TableReader reader(configuration);
    const std::optional<Value> read = typed_find(reader, c.key);
    EXPECT_EQ(read.has_value(), c.accepted);
    // Numbers are compared by size, since a whole-number key may hand back 16 for a stored 16.0.
    if (read && c.value.is_number()) {
        EXPECT_EQ(read->to_number(), c.value.to_number());
    } else if (read) {
        // Other values come back exactly as stored: "Win + Alt + O" keeps its capitals and spaces.
        EXPECT_EQ(*read, c.value);
    }
}

// The limits themselves are accepted, such as 8 and 24 for the font size, and 7 is not. Types are
// strict: "14" is no number, 0 is no boolean, and "Dark" is no choice because case counts. "F4"
// fails as a hotkey for want of a modifier. The hotkeys, agents and providers rows reach their
// rule through a template, even for an action name of the user's own.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRule,
    ::testing::Values(
        RuleCase{"ui.floating_window.font_size", 8, true, ""},
        RuleCase{"ui.floating_window.font_size", 24, true, ""},
        RuleCase{"ui.floating_window.font_size", 16.0, true, ""},
        RuleCase{"ui.floating_window.font_size", 7, false, "must be a whole number from 8 to 24"},
        RuleCase{"ui.floating_window.font_size", 12.5, false,
                 "must be a whole number from 8 to 24"},
        RuleCase{"ui.floating_window.font_size", "14", false,
                 "must be a whole number from 8 to 24"},
        RuleCase{"ui.floating_window.transparency", 0, true, ""},
        RuleCase{"ui.floating_window.transparency", 100.5, false, "must be a number from 0 to 100"},
        RuleCase{"ui.floating_window.theme", "light", true, ""},
        RuleCase{"ui.floating_window.theme", "Dark", false, "Theme must be 'dark' or 'light'"},
        RuleCase{"ui.floating_window.auto_focus", false, true, ""},
        RuleCase{"ui.floating_window.auto_focus", "yes", false, "must be true or false"},
        RuleCase{"ui.system_tray.show_notifications", 0, false, "must be true or false"},
        RuleCase{"system.auto_start", true, true, ""},
        RuleCase{"processing.debounce_ms", 0, true, ""},
        RuleCase{"processing.debounce_ms", -1, false, "must be a whole number from 0 to 60000"},
        RuleCase{"hotkeys.show_floating_window", "Win + Alt + O", true, ""},
        RuleCase{"hotkeys.show_floating_window", "ctrl+shift+a", true, ""},
        RuleCase{"hotkeys.my_action", "o", false, "Invalid hotkey format"},
        RuleCase{"hotkeys.show_floating_window", "win+alt+f13", false, "Invalid hotkey format"},
        RuleCase{"voice.hotkey", "F4", false, "Invalid hotkey format"},
        RuleCase{"voice.max_recording_time", 600, true, ""},
        RuleCase{"voice.max_recording_time", 4, false, "must be a whole number from 5 to 600"},
        RuleCase{"agents.summary.temperature", 2, true, ""},
        RuleCase{"agents.summary.temperature", 2.5, false, "must be a number from 0 to 2"},
        RuleCase{"agents.polish.max_tokens", 0, false, "must be a whole number from 1 to 1000000"},
        RuleCase{"agents.polish.enabled", "false", false, "must be true or false"},
        RuleCase{"agents.polish.prompt", 5, false, "must be a text"},
        RuleCase{"providers.qwen.api_key", 12, false, "API key must be a text"},
        RuleCase{"ai_services.ai_gateway_url", "http://127.0.0.1:3000/v1", true, ""}),
    [](const auto& info) {
        // The index keeps the names unique, as the font size alone has six rows; the first becomes
        // "ui_floating_window_font_size_0".
        std::string name = std::string(info.param.key) + "_" + std::to_string(info.index);
        for (char& ch : name) {
            // googletest takes only letters, digits and underscores in these names, so the dots
            // must go. The cast matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(SettingsKeyTemplates, APatternNamesOneParameterWithoutDots) {
    EXPECT_EQ(keys::instantiate(keys::AgentPrompt::pattern, "polish"), "agents.polish.prompt");
    EXPECT_EQ(keys::parameter_of(keys::AgentPrompt::pattern, "agents.my_agent.prompt"),
              std::optional<std::string>("my_agent"));
    // A parameter is a single part of the key: "a.b" would be two, and the empty one in the next
    // line is none, so neither matches.
    EXPECT_EQ(keys::parameter_of(keys::AgentPrompt::pattern, "agents.a.b.prompt"), std::nullopt);
    EXPECT_EQ(keys::parameter_of(keys::AgentPrompt::pattern, "agents..prompt"), std::nullopt);
    EXPECT_EQ(keys::parameter_of(keys::ActionHotkey::pattern, "hotkeys.show_floating_window"),
              std::optional<std::string>("show_floating_window"));
    std::string parameter;
    // The second argument receives the parameter and may be left out, as in the last call below.
    ASSERT_NE(keys::find_key("providers.openai.api_key", &parameter), nullptr);
    EXPECT_EQ(parameter, "openai");
    // An unknown name inside a known table is not a key; the lookup does not fall back to the
    // table around it.
    EXPECT_EQ(keys::find_key("ui.floating_window.unknown"), nullptr);
}

}  // namespace
}  // namespace dorvella
