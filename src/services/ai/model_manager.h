#pragma once

// The model table (which chat models the program offers, with display data and provider), the
// registry of model instances (one chat-model object per model whose provider has credentials)
// and the current model that agents and text processing use.
//
// Threads: the registry and the current model change on the main thread (initialisation,
// switches, settings updates) and are read from the text-processing thread too. Both are
// guarded by one lock; instances are handed out as shared pointers, so an instance in use stays
// valid while the registry changes. The table changes with the registry (the user's providers
// and their discovered models) under the same lock. No operation throws.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/ai/llm/chat_model.h"
#include "utils/value.h"

namespace dorvella {

class SettingsReader;
class CredentialManager;
class Logger;

class ModelCatalog;

// Model id -> instance, in order of first registration.
using ModelRegistry = std::vector<std::pair<std::string, llm::ChatModelPtr>>;

// Where a request for one model goes: the model id the server knows, the base address, the key
// (empty: no Authorization header) and where the credentials came from.
struct ModelRoute {
    std::string model;
    std::string provider;
    std::string base_url;
    std::string api_key;
    std::string source;  // "provider", "custom" or "gateway"

    bool operator==(const ModelRoute&) const = default;
};

class ModelManager {
public:
    // Loads the model table; creates no instance. `options` are the time limits of the
    // instances it creates. `provider_addresses` (provider id -> base address) says where a
    // provider's own key is sent; providers not listed use the address of their credentials
    // (the official one). Both references must outlive this object.
    //
    // The table is the configured one (or the defaults) followed by the models of the user's own
    // providers as `catalog` last heard them (ids "<provider id>/<model id>"); that part follows
    // the settings and the catalog at every initialize_models and rebuild_models. Without a
    // catalog the user's providers have no models.
    ModelManager(const SettingsReader& settings, const CredentialManager& credential_manager,
                 llm::ChatClientOptions options = {},
                 std::vector<std::pair<std::string, std::string>> provider_addresses = {},
                 const ModelCatalog* catalog = nullptr);

    // The table used when the settings give none: deepseek-chat, deepseek-reasoner,
    // gpt-4o-mini, qwen-2.5-72b.
    static ValueMap default_model_table();

    // Creates instances for every model whose provider has credentials, then chooses the
    // current model. False without any credentials or when no instance could be made.
    bool initialize_models();

    // Builds the registry again from the credentials as they are now: models whose provider
    // gained credentials (a key applied in the settings, a login) get instances, models whose
    // provider lost them (a key removed, a logout) lose theirs, and the others get instances with
    // the present key. The current model stays when it still has an instance; otherwise the
    // configured model, else the first registered one, becomes current. True when at least one
    // instance exists afterwards.
    bool rebuild_models();

    // Makes a registered model of the table current (memory only; the settings are not
    // written).
    bool switch_model(const std::string& model_id);

    // The current model's instance, or null when there is no current model or it has none.
    llm::ChatModelPtr get_current_model_instance() const;

    // Ids of the table entries whose provider equals `provider` without regard to case, in
    // table order.
    std::vector<std::string> find_provider_models(std::string_view provider) const;

    bool is_model_available(std::string_view model_id) const;
    bool is_model_initialized(std::string_view model_id) const;

    // Applies a map of changed settings sections: switches to a newly requested model, and
    // re-initializes the instances when provider settings changed.
    bool update_settings(const ValueMap& settings);

    // A DeepSeek chat model for the provider "deepseek" or an id beginning with "deepseek",
    // else an OpenAI-compatible one. Null (after a log line) when it cannot be made.
    llm::ChatModelPtr _create_model_instance(const std::string& model_id,
                                             const ValueMap& model_info,
                                             const std::string& provider,
                                             const std::string& base_url,
                                             const std::string& api_key) const;

    // Model id -> entry, as of the last initialize_models or rebuild_models.
    ValueMap available_models() const;
    // The table id of the model `model` of the user's provider `provider_id`.
    static std::string custom_model_id(std::string_view provider_id, std::string_view model);

    // The one answer to "which model, which address, which key" for a table entry, from the
    // credentials as they are now; nothing when its provider has none.
    std::optional<ModelRoute> route(const std::string& model_id, const ValueMap& entry) const;
    // A snapshot of the registry.
    ModelRegistry models() const;
    std::optional<std::string> current_model() const;

private:
    ValueMap _load_model_table() const;
    // The configured table followed by the models of the user's enabled providers.
    ValueMap _compose_table() const;
    void _set_current_model();
    // An instance for a table entry with the credentials chosen for its provider now; null
    // (after a log line) when the provider has none or the instance cannot be made.
    llm::ChatModelPtr _instance_for(const std::string& model_id, const Value& entry) const;
    // The address a provider's own key goes to.
    std::string _provider_address(const std::string& provider, const std::string& base_url) const;
    std::optional<std::string> _configured_model() const;

    Logger& logger_;
    const SettingsReader& settings_;
    const CredentialManager& credential_manager_;
    llm::ChatClientOptions options_;
    std::vector<std::pair<std::string, std::string>> provider_addresses_;
    const ModelCatalog* catalog_;
    const ValueMap base_table_;

    mutable std::mutex mutex_;  // guards available_models_, models_ and current_model_
    ValueMap available_models_;
    ModelRegistry models_;
    std::optional<std::string> current_model_;
};

}  // namespace dorvella
