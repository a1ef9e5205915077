#pragma once

// The agents the program offers: agent objects for the built-in agent definitions (translation,
// polish, correction), bound to the current model instance, with the prompt and the `enabled`
// switch of the `agents` settings.
//
// Threads: text processing reads the agent map and the settings cache on the main thread and
// on the processing thread while the main thread rebuilds the map; both are guarded by one
// lock and agent objects are handed out as shared pointers. No operation throws.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/agent_defaults.h"
#include "core/business/agent_business_logic.h"
#include "services/ai/llm/agent.h"
#include "utils/value.h"

namespace dorvella {

class Logger;
class SettingsReader;

using AgentPtr = std::shared_ptr<const llm::Agent>;
// Agent name -> agent object, in the order of the definitions.
using AgentMap = std::vector<std::pair<std::string, AgentPtr>>;

class AgentManager {
public:
    // `settings` must outlive this object.
    explicit AgentManager(const SettingsReader& settings);

    // Creates (or replaces) the agent object of every enabled definition, bound to
    // `current_model`, then of every enabled agent that only the `agents` settings define (after
    // the built-in ones, in the section's order). True when at least one agent object exists
    // afterwards. Built-in agents disabled since an earlier call keep their objects until
    // reinitialize_agents; agents of the settings that were removed or disabled lose theirs.
    bool initialize_agents(const llm::ChatModelPtr& current_model);

    // Empties the map, then initialize_agents.
    bool reinitialize_agents(const llm::ChatModelPtr& current_model);

    // The agent's settings map (empty when none). The `agents` section is read on the first
    // call, and that copy answers later calls until refresh_agent_config.
    ValueMap get_agent_config(std::string_view agent_name);

    // Reads the `agents` section again, so that applied settings (an edited prompt, an agent
    // switched off) reach the next text.
    void refresh_agent_config();

    // The system prompt of an agent of the settings that has none of its own.
    static constexpr std::string_view DEFAULT_SETTINGS_AGENT_PROMPT = GENERIC_AGENT_PROMPT;

    AgentPtr get_agent(std::string_view agent_name) const;
    bool is_agent_available(std::string_view agent_name) const;

    // A snapshot of the agent map.
    AgentMap agents() const;
    // The definitions the agents are built from. Main thread only.
    const AgentBusinessLogic& agent_business() const { return agent_business_; }
    AgentBusinessLogic& agent_business() { return agent_business_; }

private:
    ValueMap _read_agents_section() const;
    void _initialize_settings_agents(const ValueMap& section,
                                     const llm::ChatModelPtr& current_model);

    Logger& logger_;
    const SettingsReader& settings_;
    AgentBusinessLogic agent_business_;

    mutable std::mutex mutex_;  // guards agents_ and config_cache_
    AgentMap agents_;
    std::optional<ValueMap> config_cache_;
};

}  // namespace dorvella
