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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/business/agent_business_logic.h"
#include "core/business/text_processing_business_logic.h"
#include "core/models/ai_models.h"
#include "services/ai/agent_manager.h"
#include "services/ai/model_manager.h"
#include "services/ai/text_outcome.h"
#include "services/ai/text_processor.h"
#include "services/auth/credential_manager.h"
#include "services/system/connection_tester.h"
#include "utils/qt_value.h"
#include "utils/value.h"

namespace dorvella {

class ConfigManager;
class Logger;
class SimpleAuthManager;

// Collaborator settings of the facade; the defaults are those of the program.
struct AIServiceOptions {
    // Time limits of every chat call.
    llm::ChatClientOptions chat_client;
    // Where provider keys go: the key tests and the models of a provider with a key of its own.
    ProviderAddressTable provider_addresses = official_provider_addresses();
};

class AIServiceManager : public QObject {
    Q_OBJECT

public:
    // Creates the components; touches no model, key or network. `config_manager` must outlive
    // this object.
    explicit AIServiceManager(ConfigManager& config_manager,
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
    // answer as without it.
    TextOutcome process_text_outcome(const std::string& text,
                                     const std::string& agent_name = "translation",
                                     const llm::PartialAnswer& on_partial = {});

    bool switch_model(const std::string& model_id);
    bool update_settings(const ValueMap& settings);

    // Follows the credentials as they are now (a provider key applied or removed in the
    // settings, a login, a logout): the model registry is rebuilt (rebuild_models of the model
    // registry) and the agents are bound to the current instance again. True when a model is
    // usable afterwards.
    bool apply_credentials();
    bool test_connection(const std::string& model_or_provider);
    bool test_provider_with_key(const std::string& provider, const std::string& api_key);

    // Read-only views.
    const ValueMap& available_models() const;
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

private:
    void _report_missing_credentials();

    Logger& logger_;
    CredentialManager credential_manager_;
    ModelManager model_manager_;
    AgentManager agent_manager_;
    TextProcessor text_processor_;
    ConnectionTester connection_tester_;
    AgentBusinessLogic agent_business_;
    TextProcessingBusinessLogic text_processing_business_;

    std::atomic<bool> is_initialized_{false};
    std::mutex history_mutex_;  // serialises calls into the processing history
};

}  // namespace dorvella
