#include "services/ai/settings_lookup.h"

namespace dorvella::ai {

const Value* find_path(const ValueMap& map, std::string_view dotted_key) {
    const ValueMap* current = &map;
    const Value* found = nullptr;
    while (true) {
        const auto dot = dotted_key.find('.');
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

bool truthy(const Value& value) {
    if (const bool* b = value.as_bool()) {
        return *b;
    }
    if (const auto* i = value.as_int()) {
        return *i != 0;
    }
    if (const double* d = value.as_double()) {
        return *d != 0.0;
    }
    if (const std::string* s = value.as_string()) {
        return !s->empty();
    }
    if (const ValueList* l = value.as_list()) {
        return !l->empty();
    }
    if (const ValueMap* m = value.as_map()) {
        return !m->empty();
    }
    return value.is_datetime();
}

std::optional<std::string> name_value(const Value* value) {
    if (value == nullptr || !truthy(*value)) {
        return std::nullopt;
    }
    if (const std::string* s = value->as_string()) {
        return *s;
    }
    return to_display_string(*value);
}

std::optional<std::string> text_value(const Value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (const std::string* s = value->as_string()) {
        return *s;
    }
    return to_display_string(*value);
}

llm::ChatParameters agent_parameters(const ValueMap& agent_settings) {
    llm::ChatParameters parameters;
    parameters.temperature = keys::checked_in<keys::AgentTemperature>(agent_settings);
    parameters.max_tokens = keys::checked_in<keys::AgentMaxTokens>(agent_settings);
    return parameters;
}

}  // namespace dorvella::ai
