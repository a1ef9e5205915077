#include "services/ai/text_processor.h"

#include <fmt/format.h>

#include "config/agent_defaults.h"
#include "core/business/agent_business_logic.h"
#include "services/ai/agent_manager.h"
#include "services/ai/settings_lookup.h"
#include "services/ai/text_outcome.h"
#include "services/ai/translation_target.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;
// Counted in code points, not bytes, so a cut does not fall inside a multi-byte character.
constexpr std::size_t kExcerptLength = 50;

// The dots are added whatever the length: "hi" is logged as "hi...".
std::string excerpt(const std::string& text) {
    return std::string(utf8::first_code_points(text, kExcerptLength)) + "...";
}

// Counts code points, so "é" stored as two UTF-8 bytes has length 1; the cast gives the log fields
// a signed integer.
std::int64_t length_of(const std::string& text) {
    return static_cast<std::int64_t>(utf8::count_code_points(text));
}

// Accepts null for callers who do not want the cause, so failure paths can call this without a
// check of their own.
void tell(std::string* failure, std::string cause) {
    if (failure != nullptr) {
        *failure = std::move(cause);
    }
}

void tell_cut_off(bool* cut_off, const llm::ChatResponse& response) {
    if (cut_off != nullptr) {
        *cut_off = response.cut_off();
    }
}

}  // namespace

TextProcessor::TextProcessor(AgentManager& agent_manager)
    : logger_(setup_logger("text_processor", kCategory)), agent_manager_(agent_manager) {}

std::optional<std::string> TextProcessor::process_text(
    const std::string& text, const std::string& agent_name, const llm::ChatModelPtr& current_model,
    std::string* failure, const llm::PartialAnswer& on_partial, bool* cut_off,
    const std::string& target_language) {
    auto timing = performance_monitor(logger_, fmt::format("Text Processing ({})", agent_name));
    try {
        const ValueMap config = agent_manager_.get_agent_config(agent_name);
        if (!keys::checked_in<keys::AgentEnabled>(config).value_or(
                keys::AgentEnabled::default_value(agent_name))) {
            log_error(logger_, fmt::format("Agent {} is disabled", agent_name), kCategory);
            tell(failure, fmt::format("The agent {} is switched off in the settings", agent_name));
            return std::nullopt;
        }

        log_info(logger_, fmt::format("Processing text with {}: {}", agent_name, excerpt(text)),
                 kCategory, {{"agent", agent_name}, {"text_length", length_of(text)}});

        if (AgentBusinessLogic::is_default_agent(agent_name)) {
            const std::optional<std::string> stored = keys::checked_in<keys::AgentPrompt>(config);
            std::string prompt(effective_agent_prompt(
                agent_name, stored ? std::optional<std::string_view>(*stored) : std::nullopt));
            if (agent_name == "translation") {
                // The built-in translation knows both languages of its pair, and translates into
                // the language asked for.
                if (const ai::TranslationSettings translation = ai::translation_settings(config);
                    !translation.own_prompt) {
                    prompt = ai::translation_prompt(text, translation.pair, target_language);
                }
            }
            return _process_with_model(text, prompt, agent_name, current_model,
                                       ai::agent_parameters(config), failure, on_partial, cut_off);
        }
        return _process_with_agent_instance(text, agent_name, failure, on_partial, cut_off);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to process text with {}: {}", agent_name, e.what()),
                  kCategory, {{"agent", agent_name}}, e);
        tell(failure, describe_call_failure(e));
        return std::nullopt;
    }
}

std::optional<std::string> TextProcessor::_process_with_model(
    const std::string& text, const std::string& prompt, const std::string& agent_name,
    const llm::ChatModelPtr& model, const llm::ChatParameters& parameters, std::string* failure,
    const llm::PartialAnswer& on_partial, bool* cut_off) {
    if (!model) {
        log_error(logger_, "Model not available", kCategory);
        tell(failure, "No AI model is available");
        return std::nullopt;
    }
    const llm::ChatMessages messages{{"system", prompt}, {"user", text}};
    llm::ChatResponse response;
    try {
        auto timing = performance_monitor(logger_, fmt::format("Model Call ({})", agent_name),
                                          LogCategory::NETWORK);
        response = on_partial ? model->stream(messages, parameters, on_partial)
                              : model->invoke(messages, parameters);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Model call failed for {}: {}", agent_name, e.what()),
                  LogCategory::NETWORK, {{"agent", agent_name}}, e);
        tell(failure, describe_call_failure(e));
        return std::nullopt;
    }
    if (response.content.empty()) {
        log_error(logger_, fmt::format("Model returned no content for {}", agent_name), kCategory,
                  {{"agent", agent_name}});
        tell(failure, "The model gave an empty answer");
        return std::nullopt;
    }
    std::string result(utf8::trim(response.content));
    tell_cut_off(cut_off, response);
    if (response.cut_off()) {
        log_warning(logger_, fmt::format("Answer for {} cut off at the length limit", agent_name),
                    kCategory, {{"agent", agent_name}});
    }
    log_info(logger_, fmt::format("Text processing completed: {}", excerpt(result)), kCategory,
             {{"agent", agent_name},
              {"input_length", length_of(text)},
              {"output_length", length_of(result)}});
    return result;
}

std::optional<std::string> TextProcessor::_process_with_agent_instance(
    const std::string& text, const std::string& agent_name, std::string* failure,
    const llm::PartialAnswer& on_partial, bool* cut_off) {
    try {
        const AgentPtr agent = agent_manager_.get_agent(agent_name);
        if (!agent) {
            log_error(logger_,
                      fmt::format("Agent instance not found for {}. Make sure agents are "
                                  "initialized.",
                                  agent_name),
                      kCategory);
            tell(failure, fmt::format("The agent {} is not available", agent_name));
            return std::nullopt;
        }
        llm::ChatResponse response;
        {
            auto timing = performance_monitor(
                logger_, fmt::format("Agent Instance Call ({})", agent_name), LogCategory::NETWORK);
            response = on_partial ? agent->run_stream(text, on_partial) : agent->run(text);
        }
        if (response.content.empty()) {
            log_error(logger_, fmt::format("No valid response from agent instance {}", agent_name),
                      kCategory);
            tell(failure, "The model gave an empty answer");
            return std::nullopt;
        }
        std::string result(utf8::trim(response.content));
        tell_cut_off(cut_off, response);
        log_info(logger_, "Agent instance processing completed: " + excerpt(result), kCategory,
                 {{"agent", agent_name},
                  {"input_length", length_of(text)},
                  {"output_length", length_of(result)}});
        return result;
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Agent instance processing error for {}: {}", agent_name, e.what()),
                  kCategory, {}, e);
        tell(failure, describe_call_failure(e));
        return std::nullopt;
    }
}

}  // namespace dorvella
