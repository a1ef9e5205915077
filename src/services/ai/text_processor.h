#pragma once

// Runs one text through one agent and returns the model's answer, trimmed.
//
// The built-in agents (translation, polish, correction) go straight to the model with the
// agent's `prompt` setting as the system message, or the agent's own instructions
// (config/agent_defaults.h) when that setting is missing or blank, and with the agent's
// `temperature` and `max_tokens` when its settings hold them. Any other agent name goes through its
// agent object. Every failure gives nothing, after a log line; nothing is retried. Safe to call
// from several threads at once.

#include <optional>
#include <string>

#include "services/ai/llm/chat_model.h"
#include "utils/value.h"

namespace dorvella {

class AgentManager;
class Logger;

class TextProcessor {
public:
    // `agent_manager` must outlive this object.
    explicit TextProcessor(AgentManager& agent_manager);

    // The trimmed answer (possibly empty), or nothing when the agent is disabled or unknown,
    // the model is missing, or the call failed. Then `failure`, when given, receives the cause
    // in words for the user. With `on_partial` the answer is streamed and reported piece by piece
    // (untrimmed), on the calling thread. `cut_off`, when given, tells whether the answer stops
    // at the model's token limit. `target_language`, when given, is the language the built-in
    // translation is asked to translate into (unless a prompt of the user's own decides); empty:
    // the language its pair picks for the text (services/ai/translation_target.h).
    std::optional<std::string> process_text(const std::string& text,
                                            const std::string& agent_name = "translation",
                                            const llm::ChatModelPtr& current_model = nullptr,
                                            std::string* failure = nullptr,
                                            const llm::PartialAnswer& on_partial = {},
                                            bool* cut_off = nullptr,
                                            const std::string& target_language = {});

private:
    std::optional<std::string> _process_with_model(
        const std::string& text, const std::string& prompt, const std::string& agent_name,
        const llm::ChatModelPtr& model, const llm::ChatParameters& parameters, std::string* failure,
        const llm::PartialAnswer& on_partial, bool* cut_off);
    std::optional<std::string> _process_with_agent_instance(const std::string& text,
                                                            const std::string& agent_name,
                                                            std::string* failure,
                                                            const llm::PartialAnswer& on_partial,
                                                            bool* cut_off);

    Logger& logger_;
    AgentManager& agent_manager_;
};

}  // namespace dorvella
