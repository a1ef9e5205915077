/*
 * Builds one read-only agent object for each enabled built-in definition, then for each enabled
 * table the user added to the agents section, and keeps them in an ordered list guarded by a
 * mutex. Settings can override a built-in's enabled flag, prompt and parameters. Initializing
 * merges into the list already there, while reinitializing empties it first. Lookups hand out
 * shared pointers or a copy of the list, so an agent in use outlives its replacement. The settings
 * cache serves configuration lookups only; building agents reads the settings afresh.
 */
#include "services/ai/agent_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/agent_defaults.h"
#include "config/settings_reader.h"
#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;

}  // namespace

AgentManager::AgentManager(const SettingsReader& settings)
    : logger_(setup_logger("agent_manager", kCategory)), settings_(settings) {}

// Takes no lock itself, because get_agent_config calls it while holding mutex_.
ValueMap AgentManager::_read_agents_section() const {
    return settings_.get<keys::AgentTable>();
}

// True means that the list holds at least one agent at the end, not that each one was built in
// this call. Without a model the existing agents stay as they are, and an exception midway keeps
// those already stored.
bool AgentManager::initialize_agents(const llm::ChatModelPtr& current_model) {
    try {
        if (!current_model) {
            log_error(logger_, "No current model available for agents", kCategory);
            return false;
        }
        const ValueMap section = _read_agents_section();
        for (const auto& [name, definition] : agent_business_.get_all_agent_definitions()) {
            const Value* settings_value = section.find(name);
            // A missing entry and one that isn't a table both give null here, and the definition's
            // values then apply with default parameters.
            const ValueMap* settings = settings_value ? settings_value->as_map() : nullptr;

            bool enabled = definition->enabled;
            std::string prompt = definition->prompt;
            llm::ChatParameters parameters;
            if (settings != nullptr) {
                // The definition's flag counts only when the settings yield none: a built-in
                // enabled by definition but set to false in its table is skipped below.
                enabled = keys::checked_in<keys::AgentEnabled>(*settings).value_or(enabled);
                // A blank prompt is no job: the definition's own prompt stays.
                if (auto configured = keys::checked_in<keys::AgentPrompt>(*settings);
                    configured && !utf8::trim(*configured).empty()) {
                    // Trimming serves the blank test only; the prompt is stored with its
                    // surrounding white space.
                    prompt = *configured;
                }
                parameters = ai::agent_parameters(*settings);
            }
            if (!enabled) {
                continue;
            }
            // Built before the lock is taken, so readers wait only for the swap. The list key
            // stays the bare name, while the agent's own name gets the suffix: the key "x" holds
            // an agent named "x_agent".
            auto agent = std::make_shared<const llm::Agent>(llm::AgentOptions{
                .name = name + "_agent",
                .model = current_model,
                .instructions = prompt,
                .role = definition->role,
                .system_message_role = definition->system_message_role,
                .create_default_system_message = true,
                .user_message_role = definition->user_message_role,
                .parameters = parameters,
            });
            {
                std::lock_guard lock(mutex_);
                auto it = std::find_if(agents_.begin(), agents_.end(),
                                       [&](const auto& item) { return item.first == name; });
                if (it != agents_.end()) {
                    // Replacing in place keeps the agent's position in the list, and callers
                    // holding the old pointer can go on using it.
                    it->second = agent;
                } else {
                    agents_.emplace_back(name, agent);
                }
            }
            log_info(logger_, fmt::format("{} agent initialized", ai::capitalize(name)), kCategory);
        }
        // Runs before the lock below is taken, since it locks mutex_ itself. Coming after the
        // loop, it also places the user's agents behind the built-ins on a first build.
        _initialize_settings_agents(section, current_model);
        std::lock_guard lock(mutex_);
        return !agents_.empty();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize agents: {}", e.what()), kCategory, {},
                  e);
        return false;
    }
}

void AgentManager::_initialize_settings_agents(const ValueMap& section,
                                               const llm::ChatModelPtr& current_model) {
    // Agents of the user's own: every table of the section that names no built-in agent. They
    // follow the settings exactly: an agent removed or disabled there loses its object at once,
    // so the selectors stop offering it.
    std::vector<std::pair<std::string, AgentPtr>> wanted;
    for (const auto& [name, value] : section) {
        const ValueMap* settings = value.as_map();
        if (agent_business_.get_agent_definition(name) != nullptr || settings == nullptr) {
            continue;
        }
        // No definition exists to fall back on here, so the default is worked out from the name.
        if (!keys::checked_in<keys::AgentEnabled>(*settings).value_or(
                keys::AgentEnabled::default_value(name))) {
            continue;
        }
        // Kept in a named variable because the string_view passed below points into it; the
        // resulting prompt is copied into a string of the agent's own.
        const std::optional<std::string> stored = keys::checked_in<keys::AgentPrompt>(*settings);
        wanted.emplace_back(
            name, std::make_shared<const llm::Agent>(llm::AgentOptions{
                      .name = name + "_agent",
                      .model = current_model,
                      .instructions = std::string(effective_agent_prompt(
                          name, stored ? std::optional<std::string_view>(*stored) : std::nullopt)),
                      .parameters = ai::agent_parameters(*settings),
                  }));
    }
    {
        // Removal and insertion share one lock, so no reader sees a half-updated list. With
        // built-in A and user agents B and C in the list, and C and D wanted, B is erased, C is
        // replaced in place and D is appended, giving A, C, D.
        std::lock_guard lock(mutex_);
        std::erase_if(agents_, [&](const auto& item) {
            return agent_business_.get_agent_definition(item.first) == nullptr &&
                   std::none_of(wanted.begin(), wanted.end(),
                                [&](const auto& w) { return w.first == item.first; });
        });
        for (auto& [name, agent] : wanted) {
            auto it = std::find_if(agents_.begin(), agents_.end(),
                                   [&](const auto& item) { return item.first == name; });
            if (it != agents_.end()) {
                it->second = agent;
            } else {
                agents_.emplace_back(name, agent);
            }
        }
    }
    // Logging waits until the lock is released, so readers aren't held up by it.
    for (const auto& [name, agent] : wanted) {
        log_info(logger_, fmt::format("{} agent initialized", ai::capitalize(name)), kCategory);
    }
}

// The settings are read before locking, so a read that throws leaves the old cache in place.
// Agents already built don't change.
void AgentManager::refresh_agent_config() {
    ValueMap section = _read_agents_section();
    std::lock_guard lock(mutex_);
    config_cache_ = std::move(section);
}

// Emptying the list first drops built-ins disabled since the last build and restores the build
// order. The lock is released between the two steps, so get_agent can return null meanwhile, and a
// null model leaves the list empty.
bool AgentManager::reinitialize_agents(const llm::ChatModelPtr& current_model) {
    try {
        {
            std::lock_guard lock(mutex_);
            agents_.clear();
        }
        return initialize_agents(current_model);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to reinitialize agents: {}", e.what()), kCategory,
                  {}, e);
        return false;
    }
}

// The first call fills the cache, and later changes in the settings show only after
// refresh_agent_config. An unknown name, an entry that isn't a table and an empty table all give
// an empty map.
ValueMap AgentManager::get_agent_config(std::string_view agent_name) {
    std::lock_guard lock(mutex_);
    if (!config_cache_) {
        config_cache_ = _read_agents_section();
    }
    const Value* value = config_cache_->find(agent_name);
    if (value != nullptr) {
        if (const ValueMap* map = value->as_map()) {
            return *map;
        }
    }
    return {};
}

// Null means unknown, disabled or not built yet. The returned pointer keeps the agent alive after
// the lock is gone.
AgentPtr AgentManager::get_agent(std::string_view agent_name) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(agents_.begin(), agents_.end(),
                           [&](const auto& item) { return item.first == agent_name; });
    return it == agents_.end() ? nullptr : it->second;
}

// The list may change right after the answer, so code that needs the agent should call get_agent
// and test the pointer.
bool AgentManager::is_agent_available(std::string_view agent_name) const {
    return get_agent(agent_name) != nullptr;
}

// Returns a snapshot that can be walked without the lock; the agents in it are shared, not copied.
AgentMap AgentManager::agents() const {
    std::lock_guard lock(mutex_);
    return agents_;
}

}  // namespace dorvella
