#pragma once

// The one object through which the rest of the program uses the language models.
//
// It owns the credential resolution, the model registry, the agents, the text processor and the
// connection tests, initializes them in order, turns a text and an agent name into the model's
// answer, switches the current model, routes settings changes, and reports missing credentials
// with `credentials_error`.
//
// process_text never fails: on any problem the caller gets its own text back (the log tells
// why). It blocks its thread for the model call and may run on the main thread and on the
// processing thread at the same time; the components it reads are guarded by their own locks
// and the processing history by a lock of the facade's own. Everything else runs on the main
// thread, where the signals are emitted.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_store.h"
#include "core/business/agent_business_logic.h"
#include "core/business/text_processing_business_logic.h"
#include "core/models/ai_models.h"
#include "services/ai/agent_manager.h"
#include "services/ai/model_catalog.h"
#include "services/ai/model_manager.h"
#include "services/ai/text_outcome.h"
#include "services/ai/text_processor.h"
#include "services/auth/credential_manager.h"
#include "services/system/connection_tester.h"
#include "utils/qt_value.h"
#include "utils/value.h"

namespace dorvella {

class Logger;
class SimpleAuthManager;

// Collaborator settings of the facade; the defaults are those of the program.
struct AIServiceOptions {
    // Time limits of every chat call.
    llm::ChatClientOptions chat_client;
    // Where provider keys go: the key tests and the models of a provider with a key of its own.
    ProviderAddressTable provider_addresses = official_provider_addresses();
    // Where the model lists of the user's providers are kept between runs; empty: in memory only.
    std::filesystem::path model_cache_file;
    // How long a provider may take to give its model list before the last known list stays.
    std::chrono::milliseconds discovery_timeout{5000};
};

// What asking the user's providers for their models found, one entry per provider asked.
struct ModelDiscovery {
    std::string provider_id;
    std::string name;
    std::string base_url;
    bool ok = false;
    std::vector<std::string> models;  // when ok: the list the server gave
    std::string error;                // when not ok: why, for the log and the user
    // A built-in provider or the gateway (not one of the user's): without its list the table's
    // entries stay.
    bool built_in = false;
};
using ModelDiscoveries = std::vector<ModelDiscovery>;

class AIServiceManager : public QObject {
    Q_OBJECT

public:
    // Creates the components; touches no model, key or network. `settings` must outlive this
    // object.
    explicit AIServiceManager(const SettingsReader& settings,
                              std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                              AIServiceOptions options = {}, QObject* parent = nullptr);
    ~AIServiceManager() override;

    // Replaces the login manager used for gateway credentials.
    void set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager);

    // Initializes models and agents; always true (limited mode is announced in the log and,
    // without credentials, by credentials_error, whose slots run before this returns).
    bool initialize();

    // The model's answer for `text`, or `text` itself unchanged.
    std::string process_text(const std::string& text,
                             const std::string& agent_name = "translation");
    // The same run, telling an answer from a failure: the answer, or the cause in words for the
    // user. A call cancelled through the calling thread's cancellation token (see
    // utils/cancellation.h) returns at once with `cancelled` set.
    // With `on_partial` the answer is streamed: it is told each new piece of the answer (the
    // pieces joined are the answer, untrimmed) on the calling thread; the outcome is the whole
    // answer as without it. `target_language`: the language a translation asks for (empty: the
    // one its language pair picks; see TextProcessor::process_text).
    TextOutcome process_text_outcome(const std::string& text,
                                     const std::string& agent_name = "translation",
                                     const llm::PartialAnswer& on_partial = {},
                                     const std::string& target_language = {});

    bool switch_model(const std::string& model_id);
    // Takes up changed sections: `settings` holds the sections `ai_services`, `providers` and
    // `agents` that changed, as tables.
    bool update_settings(const ValueMap& settings);

    // Follows the committed settings from now on: a change of the agents, the provider keys or
    // the AI services' section is taken up (update_settings with that section as the store now
    // holds it), then announced with settings_applied. `store` must outlive this object.
    void follow(const SettingsStore& store);

    // Follows the credentials as they are now (a provider key applied or removed in the
    // settings, a login, a logout): the model registry is rebuilt (rebuild_models of the model
    // registry) and the agents are bound to the current instance again. True when a model is
    // usable afterwards.
    bool apply_credentials();
    bool test_connection(const std::string& model_or_provider);

    // Asks each enabled provider of the user's (or only `provider_id`) for its models, and after
    // them (when all are asked, or `provider_id` is one of them) the built-in providers with keys
    // of their own and the gateway (the model registry's model_list_sources) for their chat
    // models (llm::chat_models_only), and keeps every list that comes back in the model catalog;
    // a provider that fails or does not answer within the discovery time-out keeps its last
    // known list (the built-in ones, without any, the configured table). Asking all of them also
    // forgets the lists of providers removed from the settings. Blocks: call it on a worker thread,
    // then apply_credentials on the main thread so that the table follows. Safe on any thread;
    // honours the calling thread's cancellation.
    ModelDiscoveries discover_models(const std::optional<std::string>& provider_id = {});

    // The models the server at `base_url` offers (no key), or the failure; waits at most
    // `timeout`. For looking for model servers on this computer; blocks like discover_models.
    static ModelDiscovery probe_server(const std::string& base_url,
                                       std::chrono::milliseconds timeout);

    // Keeps a model list found by other means (probe_server) as the provider's list at that
    // address; apply_credentials then offers its models.
    void keep_discovered_models(const std::string& provider_id, const std::string& base_url,
                                std::vector<std::string> models);
    bool test_provider_with_key(const std::string& provider, const std::string& api_key);

    // Read-only views.
    ValueMap available_models() const;
    std::optional<std::string> current_model() const;
    std::optional<std::string> get_current_model() const { return current_model(); }
    ModelRegistry models() const;
    AgentMap agents() const;
    bool is_initialized() const { return is_initialized_.load(); }
    // For each registered model that is in the table, its table entry, in registry order.
    ValueMap get_initialized_models() const;
    // The names in the agent map, in order.
    std::vector<std::string> get_available_agents() const;
    // translation, polish, correction with name, display_name, icon and description.
    static ValueMap get_default_agents();
    // One ModelInfo per table entry, in table order.
    std::vector<std::pair<std::string, ModelInfo>> get_available_models() const;

    // The components, for callers that need more than the views above.
    CredentialManager& credential_manager() { return credential_manager_; }
    const ModelCatalog& model_catalog() const { return model_catalog_; }
    ModelManager& model_manager() { return model_manager_; }
    AgentManager& agent_manager() { return agent_manager_; }
    const TextProcessingBusinessLogic& text_processing_business() const {
        return text_processing_business_;
    }

signals:
    // The missing-credentials map: entries "gateway" and/or "providers" with the texts to show.
    void credentials_error(const dorvella::ValueMap& missing);
    // The new model id after a successful switch_model.
    void model_switched(const QString& model_id);
    // A followed section (follow) was taken up: models, agents or keys may have changed.
    void settings_applied(dorvella::SettingsSection section);

private:
    void _report_missing_credentials();

    Logger& logger_;
    const SettingsReader& settings_;
    CredentialManager credential_manager_;
    ModelCatalog model_catalog_;
    ModelManager model_manager_;
    AgentManager agent_manager_;
    TextProcessor text_processor_;
    ConnectionTester connection_tester_;
    llm::ChatClientOptions chat_client_options_;
    std::chrono::milliseconds discovery_timeout_;
    AgentBusinessLogic agent_business_;
    TextProcessingBusinessLogic text_processing_business_;

    std::atomic<bool> is_initialized_{false};
    std::mutex history_mutex_;  // serialises calls into the processing history
};

}  // namespace dorvella
