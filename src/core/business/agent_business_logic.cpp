/*
 * Keeps agent definitions in a small ordered list of name and shared pointer pairs, filled from
 * BUILTIN_AGENTS on construction. Lookups scan the list from the front and compare the pair's key,
 * not the definition's own name field. The enabled and validation queries build on the same stored
 * entries. Returned pointers and map copies share the stored objects, so a change made through one
 * of them is seen here as well.
 */
#include "core/business/agent_business_logic.h"

#include <algorithm>
#include <array>

#include "config/agent_defaults.h"

namespace dorvella {

namespace {

constexpr std::array<std::string_view, 3> kDefaultAgentNames{"translation", "polish", "correction"};

}  // namespace

std::vector<AgentDefinition> builtin_agent_definitions() {
    std::vector<AgentDefinition> definitions;
    for (const BuiltinAgent& agent : BUILTIN_AGENTS) {
        AgentDefinition definition;
        definition.name = std::string(agent.key);
        definition.prompt = std::string(agent.prompt);
        definitions.push_back(std::move(definition));
    }
    return definitions;
}

AgentBusinessLogic::AgentBusinessLogic() {
    for (auto& definition : builtin_agent_definitions()) {
        // Copied before the call below, because definition is moved from in the same argument
        // list.
        std::string name = definition.name;
        definitions_.emplace_back(std::move(name),
                                  std::make_shared<AgentDefinition>(std::move(definition)));
    }
}

std::shared_ptr<AgentDefinition> AgentBusinessLogic::get_agent_definition(
    std::string_view agent_name) const {
    for (const auto& [name, definition] : definitions_) {
        if (name == agent_name) {
            return definition;
        }
    }
    return nullptr;
}

AgentDefinitionMap AgentBusinessLogic::get_all_agent_definitions() const {
    return definitions_;
}

void AgentBusinessLogic::update_agent_definition(std::string_view agent_name,
                                                 AgentDefinition definition) {
    auto stored = std::make_shared<AgentDefinition>(std::move(definition));
    for (auto& [name, existing] : definitions_) {
        if (name == agent_name) {
            // Swaps the pointer rather than the object behind it, so anyone holding the earlier
            // definition keeps it unchanged.
            existing = std::move(stored);
            return;
        }
    }
    definitions_.emplace_back(std::string(agent_name), std::move(stored));
}

bool AgentBusinessLogic::is_agent_enabled(std::string_view agent_name) const {
    const auto definition = get_agent_definition(agent_name);
    // The null test comes first, so an unknown name gives false without a dereference.
    return definition && definition->enabled;
}

AgentDefinitionMap AgentBusinessLogic::get_enabled_agents() const {
    AgentDefinitionMap enabled;
    for (const auto& entry : definitions_) {
        if (entry.second->enabled) {
            enabled.push_back(entry);
        }
    }
    return enabled;
}

bool AgentBusinessLogic::validate_agent_name(std::string_view agent_name) const {
    return get_agent_definition(agent_name) != nullptr;
}

bool AgentBusinessLogic::is_default_agent(std::string_view agent_name) {
    return std::find(kDefaultAgentNames.begin(), kDefaultAgentNames.end(), agent_name) !=
           kDefaultAgentNames.end();
}

}  // namespace dorvella
