#pragma once

// The agent definitions the program ships with (translation, polish, correction) and the
// rules that tell enabled and built-in agents apart. The agent registry of the AI services
// builds its agent objects from these definitions.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvella {

struct AgentDefinition {
    std::string name{};
    std::string prompt{};  // the agent's system instructions
    bool enabled = true;
    std::string role = "assistant";
    std::string system_message_role = "system";
    std::string user_message_role = "user";

    bool operator==(const AgentDefinition&) const = default;
};

// Agent name -> definition, in order of insertion. The definitions are shared: a copy of the
// map points at the same definition objects.
using AgentDefinitionMap = std::vector<std::pair<std::string, std::shared_ptr<AgentDefinition>>>;

// The built-in definitions, in their fixed order: translation, polish, correction.
std::vector<AgentDefinition> builtin_agent_definitions();

// Holds the definitions in memory; updates are not persisted. Used from the main thread
// only: not internally locked.
class AgentBusinessLogic {
public:
    // Starts with the built-in definitions.
    AgentBusinessLogic();

    // The definition, or nullptr for an unknown name.
    std::shared_ptr<AgentDefinition> get_agent_definition(std::string_view agent_name) const;
    // A copy of the map, in order.
    AgentDefinitionMap get_all_agent_definitions() const;
    // Stores the definition under the name: replaces it in its place, or appends it.
    void update_agent_definition(std::string_view agent_name, AgentDefinition definition);
    // The definition's `enabled`; false for an unknown name.
    bool is_agent_enabled(std::string_view agent_name) const;
    // The enabled definitions, in order.
    AgentDefinitionMap get_enabled_agents() const;
    // True when a definition of that name exists.
    bool validate_agent_name(std::string_view agent_name) const;
    // True exactly for "translation", "polish" and "correction", whatever the map holds.
    static bool is_default_agent(std::string_view agent_name);

private:
    AgentDefinitionMap definitions_;
};

}  // namespace dorvella
