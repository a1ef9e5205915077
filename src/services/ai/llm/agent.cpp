/*
 * Turns one text into a fresh message list and hands it, with the fixed parameters, to the model,
 * for a blocking or a streamed answer; nothing is remembered between runs.
 */
#include "services/ai/llm/agent.h"

#include <stdexcept>

namespace dorvella::llm {

Agent::Agent(AgentOptions options) : options_(std::move(options)) {
    // Tests the member because the parameter has already been moved from.
    if (!options_.model) {
        throw std::invalid_argument("Agent '" + options_.name + "' has no model");
    }
}

ChatMessages Agent::build_messages(const std::string& text) const {
    ChatMessages messages;
    if (options_.create_default_system_message) {
        messages.push_back({options_.system_message_role, options_.instructions});
    }
    messages.push_back({options_.user_message_role, text});
    return messages;
}

ChatResponse Agent::run(const std::string& text) const {
    return options_.model->invoke(build_messages(text), options_.parameters);
}

ChatResponse Agent::run_stream(const std::string& text, const PartialAnswer& on_partial) const {
    return options_.model->stream(build_messages(text), options_.parameters, on_partial);
}

}  // namespace dorvella::llm
