#pragma once

// The built-in agents' own settings: their key, display name, instructions (the system prompt
// sent with every text), and the sampling values used when an agent's settings name none. A
// missing `agents.<key>.prompt` is the agent's own prompt below, so a fresh installation
// translates, polishes and corrects without any prompt in `settings.toml`.

#include <array>
#include <optional>
#include <string_view>

namespace dorvella {

struct BuiltinAgent {
    std::string_view key;
    std::string_view display_name;
    std::string_view prompt;
};

inline constexpr std::array<BuiltinAgent, 3> BUILTIN_AGENTS{{
    {"translation", "Translation",
     "You are a professional translator. Translate the given text to English. Only return the "
     "translated text, no explanations."},
    {"polish", "Polish",
     "You are a professional editor. Polish and improve the given text for clarity and "
     "readability. Only return the improved text, no explanations."},
    {"correction", "Correction",
     "You are a professional proofreader. Correct grammar and spelling errors in the given "
     "text. Only return the corrected text, no explanations."},
}};

// The instructions of an agent of the user's own that has no prompt.
inline constexpr std::string_view GENERIC_AGENT_PROMPT = "You are a helpful assistant.";

// The values the settings page shows for an agent without them. A request carries a temperature
// or a token limit only when the agent's settings hold one.
inline constexpr double DEFAULT_AGENT_TEMPERATURE = 0.3;
inline constexpr int DEFAULT_AGENT_MAX_TOKENS = 1000;

// The built-in agent of that key, or nothing.
inline std::optional<BuiltinAgent> builtin_agent(std::string_view key) {
    for (const BuiltinAgent& agent : BUILTIN_AGENTS) {
        if (agent.key == key) {
            return agent;
        }
    }
    return std::nullopt;
}

// The prompt of an agent: the stored one unless it is missing or blank, then the built-in
// agent's own, then the generic one.
inline std::string_view effective_agent_prompt(std::string_view key,
                                               std::optional<std::string_view> stored) {
    if (stored && stored->find_first_not_of(" \t\r\n\f\v") != std::string_view::npos) {
        return *stored;
    }
    if (auto agent = builtin_agent(key)) {
        return agent->prompt;
    }
    return GENERIC_AGENT_PROMPT;
}

}  // namespace dorvella
