#include "core/business/agent_business_logic.h"

#include <algorithm>
#include <array>

namespace dorvella {

namespace {

constexpr std::array<std::string_view, 3> kDefaultAgentNames{"translation", "polish", "correction"};

}  // namespace

std::vector<AgentDefinition> builtin_agent_definitions() {
    std::vector<AgentDefinition> definitions(3);
    definitions[0].name = "translation";
    definitions[0].prompt =
        "You are a professional translator. Translate the given text to English. Only return "
        "the translated text, no explanations.";
    definitions[1].name = "polish";
    definitions[1].prompt =
        "You are a professional editor. Polish and improve the given text for clarity and "
        "readability. Only return the improved text, no explanations.";
    definitions[2].name = "correction";
    definitions[2].prompt =
        "You are a professional proofreader. Correct grammar and spelling errors in the given "
        "text. Only return the corrected text, no explanations.";
    return definitions;
}

AgentBusinessLogic::AgentBusinessLogic() {
    for (auto& definition : builtin_agent_definitions()) {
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
            existing = std::move(stored);
            return;
        }
    }
    definitions_.emplace_back(std::string(agent_name), std::move(stored));
}

bool AgentBusinessLogic::is_agent_enabled(std::string_view agent_name) const {
    const auto definition = get_agent_definition(agent_name);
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
