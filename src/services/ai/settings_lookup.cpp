#include "services/ai/settings_lookup.h"

namespace dorvella::ai {

const Value* find_path(const ValueMap& map, std::string_view dotted_key) {
    const ValueMap* current = &map;
    const Value* found = nullptr;
    while (true) {
        const auto dot = dotted_key.find('.');
        // Without a dot, substr takes the whole rest as the last segment. For "a.b" the first pass
        // finds "a" and the second looks up "b" inside it.
        found = current->find(dotted_key.substr(0, dot));
        if (found == nullptr || dot == std::string_view::npos) {
            return found;
        }
        current = found->as_map();
        if (current == nullptr) {
            return nullptr;
        }
        dotted_key.remove_prefix(dot + 1);
    }
}

llm::ChatParameters agent_parameters(const ValueMap& agent_settings) {
    llm::ChatParameters parameters;
    parameters.temperature = keys::checked_in<keys::AgentTemperature>(agent_settings);
    parameters.max_tokens = keys::checked_in<keys::AgentMaxTokens>(agent_settings);
    return parameters;
}

}  // namespace dorvella::ai
