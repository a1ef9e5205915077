/*
 * Checks the ordered collection of agent definitions that AgentBusinessLogic starts with and how
 * updates change it. The tests build a fresh object, replace or add definitions by name, then read
 * them back one at a time or as a list. Two rules run through them: the order of the agents is
 * part of the result, and definitions are handed out as shared pointers, so a caller holds the
 * same object as the logic.
 */
#include "core/business/agent_business_logic.h"

#include <gtest/gtest.h>

namespace dorvella {
namespace {

// Reduces the collection to its names in iteration order, so that one comparison covers both which
// agents exist and where they stand.
std::vector<std::string> names_of(const AgentDefinitionMap& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) {
        names.push_back(entry.first);
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(AgentBusinessLogicTest, StartsWithTheBuiltInAgentsInOrder) {
    const AgentBusinessLogic logic;
    const auto all = logic.get_all_agent_definitions();
    ASSERT_EQ(names_of(all), (Names{"translation", "polish", "correction"}));

    // The prompts are compared word for word, so a change to a built-in text has to be made here
    // too.
    const std::pair<const char*, const char*> prompts[] = {
        {"translation",
         "You are a professional translator. Translate the given text to English. Only return "
         "the translated text, no explanations."},
        {"polish",
         "You are a professional editor. Polish and improve the given text for clarity and "
         "readability. Only return the improved text, no explanations."},
        {"correction",
         "You are a professional proofreader. Correct grammar and spelling errors in the given "
         "text. Only return the corrected text, no explanations."},
    };
    for (const auto& [name, prompt] : prompts) {
        const auto definition = logic.get_agent_definition(name);
        // Stops the test on a null pointer, which the lines below would dereference.
        ASSERT_NE(definition, nullptr) << name;
        EXPECT_EQ(definition->name, name);
        EXPECT_EQ(definition->prompt, prompt);
        EXPECT_TRUE(definition->enabled);
        EXPECT_EQ(definition->role, "assistant");
        EXPECT_EQ(definition->system_message_role, "system");
        EXPECT_EQ(definition->user_message_role, "user");
    }
}

TEST(AgentBusinessLogicTest, LookupsOfUnknownNames) {
    const AgentBusinessLogic logic;
    // An unknown name gives a null pointer instead of an exception, so callers have to check
    // before using the result.
    EXPECT_EQ(logic.get_agent_definition("summary"), nullptr);
    EXPECT_FALSE(logic.is_agent_enabled("summary"));
    EXPECT_FALSE(logic.validate_agent_name("summary"));
    EXPECT_FALSE(logic.validate_agent_name("Translation"));  // names are case-sensitive
    EXPECT_TRUE(logic.validate_agent_name("correction"));
}

TEST(AgentBusinessLogicTest, UpdateReplacesInPlaceOrAppends) {
    AgentBusinessLogic logic;
    // "polish" is replaced at its place in the middle, while the unknown "summary" is added at the
    // end. Fields not named in the braces take the struct's defaults, so an update replaces the
    // whole definition and does not merge with the old one.
    logic.update_agent_definition("polish", {.name = "polish", .prompt = "Be brief."});
    logic.update_agent_definition("summary", {.name = "summary", .prompt = "Summarise."});

    EXPECT_EQ(names_of(logic.get_all_agent_definitions()),
              (Names{"translation", "polish", "correction", "summary"}));
    EXPECT_EQ(logic.get_agent_definition("polish")->prompt, "Be brief.");
    EXPECT_EQ(logic.get_agent_definition("summary")->prompt, "Summarise.");
}

TEST(AgentBusinessLogicTest, DefaultAgentsAreFixedByName) {
    AgentBusinessLogic logic;
    // Overwrites and disables a built-in agent, then adds a new one. Neither changes the answer
    // below, because what counts as a default depends on the name and not on the current content.
    logic.update_agent_definition("translation",
                                  {.name = "translation", .prompt = "x", .enabled = false});
    logic.update_agent_definition("summary", {.name = "summary", .prompt = "y"});

    EXPECT_TRUE(logic.is_default_agent("translation"));
    EXPECT_TRUE(logic.is_default_agent("polish"));
    EXPECT_TRUE(logic.is_default_agent("correction"));
    EXPECT_FALSE(logic.is_default_agent("summary"));
    EXPECT_FALSE(logic.is_default_agent(""));
}

TEST(AgentBusinessLogicTest, EnabledAgentsKeepTheirOrder) {
    AgentBusinessLogic logic;
    logic.update_agent_definition("summary", {.name = "summary", .prompt = "s"});
    logic.update_agent_definition("polish", {.name = "polish", .prompt = "p", .enabled = false});

    EXPECT_FALSE(logic.is_agent_enabled("polish"));
    EXPECT_TRUE(logic.is_agent_enabled("summary"));
    // The disabled "polish" drops out and the others close up in their old order. "summary" counts
    // as enabled although its definition did not say so.
    EXPECT_EQ(names_of(logic.get_enabled_agents()),
              (Names{"translation", "correction", "summary"}));
}

TEST(AgentBusinessLogicTest, CopyOfTheMapSharesTheDefinitions) {
    AgentBusinessLogic logic;
    auto copy = logic.get_all_agent_definitions();
    // The copied entries point to the same definitions, so this edit reaches the logic without a
    // call to update_agent_definition.
    copy.front().second->prompt = "changed through the copy";
    // The container itself is a copy, so an entry added to it stays unknown to the logic.
    copy.emplace_back("extra", std::make_shared<AgentDefinition>());

    EXPECT_EQ(logic.get_agent_definition("translation")->prompt, "changed through the copy");
    EXPECT_FALSE(logic.validate_agent_name("extra"));
}

}  // namespace
}  // namespace dorvella
