/*
 * Checks the in-memory model of configuration sections: required keys, section order, validation
 * results and loading from nested maps. The logic object hands out its sections by pointer, so a
 * value set through a section can be read back through the logic by section name and key. Each
 * test builds its own objects and needs no file or environment.
 */
#include "config/configuration_business_logic.h"

#include <gtest/gtest.h>

namespace dorvella {
namespace {

TEST(ConfigurationSectionTest, RequiredKeysDecideValidity) {
    ConfigurationSection section("ai", {"url", "key", "model"});
    EXPECT_FALSE(section.is_valid());
    section.set_value("model", "m");
    section.set_value("url", "u");
    EXPECT_EQ(section.get_missing_keys(), std::vector<std::string>{"key"});
    EXPECT_EQ(section.get_value("url"), Value("u"));
    EXPECT_EQ(section.get_value("nope", 3), Value(3));
    section.set_value("key", Value());  // present, even if empty
    EXPECT_TRUE(section.is_valid());
}

TEST(ConfigurationBusinessLogicTest, SectionsKeepDefinitionOrderAndRedefinitionReplacesInPlace) {
    ConfigurationBusinessLogic logic;
    logic.define_section("b");
    auto first_a = logic.define_section("a", {"x"});
    first_a->set_value("x", 1);
    logic.define_section("c");
    // Defining "a" again gives a new, empty section: the x = 1 set through first_a is not carried
    // over, and neither is the old object. The name keeps its place between b and c.
    auto second_a = logic.define_section("a");
    EXPECT_NE(first_a, second_a);
    EXPECT_TRUE(second_a->data.empty());
    EXPECT_EQ(logic.get_section_names(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(logic.get_section("a"), second_a);
    EXPECT_EQ(logic.get_section("zzz"), nullptr);

    // the copy of the map shares the sections
    auto all = logic.get_all_sections();
    // The index is a position, not a key: b was defined first, so it is entry 0.
    all[0].second->set_value("shared", true);
    EXPECT_EQ(logic.get_value("b", "shared"), Value(true));
}

// Sections are reported in definition order, so url of ai comes before theme of ui. The key entry
// of ai was set and is not listed, and ok passes while empty because it requires nothing.
TEST(ConfigurationBusinessLogicTest, ValidationListsMissingKeysInOrder) {
    ConfigurationBusinessLogic logic;
    logic.define_section("ok");
    logic.define_section("ai", {"url", "key"});
    logic.define_section("ui", {"theme"});
    logic.set_value("ai", "key", "k");

    ConfigurationValidationResult all = logic.validate_configuration();
    EXPECT_FALSE(all.is_valid);
    EXPECT_EQ(all.invalid_sections, (std::vector<std::string>{"ai", "ui"}));
    EXPECT_EQ(all.errors,
              (std::vector<std::string>{"Missing required key 'url' in section 'ai'",
                                        "Missing required key 'theme' in section 'ui'"}));
    EXPECT_TRUE(all.warnings.empty());
    EXPECT_TRUE(all.missing_sections.empty());

    EXPECT_TRUE(logic.validate_section("ok").is_valid);
    // An unknown name is reported under missing_sections, while a known section that lacks keys
    // goes under invalid_sections.
    ConfigurationValidationResult unknown = logic.validate_section("nope");
    EXPECT_FALSE(unknown.is_valid);
    EXPECT_EQ(unknown.missing_sections, std::vector<std::string>{"nope"});
    EXPECT_EQ(unknown.errors, std::vector<std::string>{"Section 'nope' not found"});
    EXPECT_TRUE(logic.is_section_valid("ok"));
    EXPECT_FALSE(logic.is_section_valid("ai"));
    EXPECT_FALSE(logic.is_section_valid("nope"));
}

TEST(ConfigurationBusinessLogicTest, SetValueCreatesSectionsOnlyWhenAllowed) {
    ConfigurationBusinessLogic logic;
    // The fourth argument forbids creating the section. The refused call returns false and must
    // not leave an empty section behind; the same call without that argument creates it.
    EXPECT_FALSE(logic.set_value("new", "k", 1, false));
    EXPECT_FALSE(logic.has_section("new"));
    EXPECT_TRUE(logic.set_value("new", "k", 1));
    EXPECT_EQ(logic.get_value("new", "k"), Value(1));
    EXPECT_EQ(logic.get_value("missing", "k", "d"), Value("d"));
}

TEST(ConfigurationBusinessLogicTest, LoadFromDictMergesTablesAndIgnoresOtherEntries) {
    ConfigurationBusinessLogic logic;
    logic.define_section("ui", {"theme"});
    logic.set_value("ui", "kept", 1);
    logic.set_value("ui", "theme", "dark");
    // Tables are merged key by key: theme changes from dark to light, while kept stays 1. The
    // voice section was not defined before and is created by the load. The entry plain holds 5 and
    // no table, so it is skipped without making the call return false.
    EXPECT_TRUE(logic.load_from_dict(ValueMap{{"ui", ValueMap{{"theme", "light"}}},
                                              {"plain", 5},
                                              {"voice", ValueMap{{"enabled", true}}}}));
    EXPECT_EQ(logic.get_value("ui", "theme"), Value("light"));
    EXPECT_EQ(logic.get_value("ui", "kept"), Value(1));
    EXPECT_EQ(logic.get_value("voice", "enabled"), Value(true));
    EXPECT_FALSE(logic.has_section("plain"));
    EXPECT_TRUE(logic.validate_configuration().is_valid);
}

}  // namespace
}  // namespace dorvella
