/*
 * Coordinates the language-model services behind one facade: a text and an agent name go through a
 * readiness check, a credential check, the current model, request validation and the text
 * processor, and come back as an outcome. The credential manager feeds the model registry, whose
 * current instance the agents are bound to, so startup, model switches and credential changes run
 * in that order: credentials, models, agents. Model lists fetched by discovery land in a shared
 * catalog that the registry was given at construction; they reach the model table when
 * apply_credentials rebuilds it. Standard exceptions from the components are caught in the main
 * operations and become a false result, a failure outcome or a log entry.
 */
#include "services/ai/ai_service_manager.h"

#include <fmt/format.h>

#include "services/ai/llm/model_list.h"
#include "services/ai/provider_settings.h"
#include "services/ai/settings_lookup.h"
#include "services/user_messages.h"
#include "utils/ascii.h"
#include "utils/cancellation.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

// Log category for the general messages here; those about credentials and login use SECURITY
// instead.
constexpr LogCategory kCategory = LogCategory::AI;
constexpr std::int64_t kDefaultMaxTokens = 4096;

// Lets a log line show a current model that may not be set, as at a first switch: "from None to
// ...".
std::string or_none(const std::optional<std::string>& text) {
    return text.value_or("None");
}

// A model table entry as the ModelInfo record the facade lists. Missing members get their
// defaults: the model id as display name, provider "unknown", no description, 4096 tokens, no
// streaming. A provider other than the known ones can only be reached through the gateway, so
// it maps to GATEWAY; its text stays in the metadata under "provider".
ModelInfo model_info_of(const std::string& model_id, const Value& entry) {
    // `members` is a reference, so the stand-by for an entry that is not a map has to outlive the
    // expression; a static empty map does. Lookups in it find nothing, and such an entry gets all
    // the defaults.
    static const ValueMap empty;
    const ValueMap* map = entry.as_map();
    const ValueMap& members = map != nullptr ? *map : empty;
    const auto text = [&](std::string_view key, std::string fallback) {
        const Value* value = members.find(key);
        return value != nullptr ? value->to_string_or(std::move(fallback)) : fallback;
    };

    ModelInfo info;
    info.id = model_id;
    info.name = text("display_name", model_id);
    const std::string provider = text("provider", "unknown");
    // Only the lookup uses lower case. A provider text "MyHost" is looked up as "myhost"; if that
    // is unknown the record says GATEWAY, while the metadata below keeps "MyHost" as written.
    info.provider =
        model_provider_from_text(ascii_lower(provider)).value_or(ModelProvider::GATEWAY);
    info.description = text("description", "");
    info.max_tokens = kDefaultMaxTokens;
    // A value for which as_int gives nothing leaves the default in place: 8192 as an integer
    // replaces 4096, a map under "max_tokens" does not.
    if (const Value* value = members.find("max_tokens"); value != nullptr && value->as_int()) {
        info.max_tokens = *value->as_int();
    }
    info.supports_streaming = false;
    if (const Value* value = members.find("supports_streaming")) {
        info.supports_streaming = value->to_bool(false);
    }
    info.metadata = members;
    // Done after the copy of the members so that it overwrites them: an entry without a provider
    // shows "unknown" in its metadata too, in agreement with the lookup above.
    info.metadata.insert_or_assign("provider", provider);
    return info;
}

}  // namespace

// The members are built in the order the class declares them, and later ones take references to
// earlier ones: the model manager needs the credential manager and the catalog, the text processor
// the agent manager, the connection tester the model manager. Keep that order when adding members.
// `options.provider_addresses` is passed to the model manager first and moved into the connection
// tester afterwards; swapping the two would hand the model manager a moved-from table.
AIServiceManager::AIServiceManager(const SettingsReader& settings,
                                   std::shared_ptr<SimpleAuthManager> auth_manager,
                                   AIServiceOptions options, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("ai_service_manager", kCategory)),
      settings_(settings),
      credential_manager_(settings, std::move(auth_manager)),
      model_catalog_(options.model_cache_file),
      model_manager_(settings, credential_manager_, options.chat_client, options.provider_addresses,
                     &model_catalog_),
      agent_manager_(settings),
      text_processor_(agent_manager_),
      connection_tester_(model_manager_, std::move(options.provider_addresses)),
      chat_client_options_(options.chat_client),
      discovery_timeout_(options.discovery_timeout) {
    register_value_metatypes();
    log_info(logger_, "AI Service Manager initialized as coordinator", kCategory);
}

AIServiceManager::~AIServiceManager() = default;

// Replaces the login manager only. Models and agents are not rebuilt here; apply_credentials does
// that once the new login should count.
void AIServiceManager::set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager) {
    credential_manager_.set_auth_manager(std::move(auth_manager));
    log_info(logger_, "Authentication manager reference updated", LogCategory::SECURITY);
}

// Runs the steps in sequence and stops at the first that gives nothing, because each needs the one
// before: no credentials means no models, and no model instance means nothing to bind agents to.
// Each early return is the limited mode and still reports true, so callers that need to know
// whether texts can be processed have to look at the models or agents.
bool AIServiceManager::initialize() {
    log_info(logger_, "Initializing AI service manager...", kCategory);
    // Set before the steps rather than after them, so that limited mode counts as initialized:
    // process_text_outcome then gives the specific cause, such as missing credentials, instead of
    // "not ready yet".
    is_initialized_ = true;
    try {
        if (!credential_manager_.has_any_credentials()) {
            log_warning(logger_, "No API credentials available - AI features will be limited",
                        LogCategory::SECURITY);
            _report_missing_credentials();
            log_info(logger_, "AI service manager initialized in limited mode", kCategory);
            return true;
        }
        if (!model_manager_.initialize_models()) {
            log_warning(logger_, "Failed to initialize AI models - AI features will be limited",
                        kCategory);
            log_info(logger_, "AI service manager initialized in limited mode", kCategory);
            return true;
        }
        if (!agent_manager_.initialize_agents(model_manager_.get_current_model_instance())) {
            log_warning(logger_, "Failed to initialize AI agents - AI features will be limited",
                        kCategory);
            log_info(logger_, "AI service manager initialized in limited mode", kCategory);
            return true;
        }
        log_info(logger_, "AI service manager initialized successfully", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize AI service manager: {}", e.what()),
                  kCategory, {}, e);
        return true;
    }
}

// Builds one readable text for the log from the entries present in the map, while the signal
// carries the map itself, so slots can word their own message. With only "providers" missing, the
// log text has the Settings line and no login line.
void AIServiceManager::_report_missing_credentials() {
    const ValueMap missing = credential_manager_.get_missing_credentials_info();
    std::string text = "No API credentials configured. Please:\n\n";
    if (missing.contains("gateway")) {
        text += "• Login to get gateway access, OR\n";
    }
    if (missing.contains("providers")) {
        text += "• Configure provider API keys in Settings\n";
    }
    text += "\nAvailable providers: DeepSeek, OpenAI, Qwen";
    log_error(logger_, text, LogCategory::SECURITY);
    emit credentials_error(missing);
}

// Reduces the outcome to a plain string. A failure and a cancellation both give the input back, so
// a caller that must tell them from an answer identical to the input needs process_text_outcome.
std::string AIServiceManager::process_text(const std::string& text, const std::string& agent_name) {
    TextOutcome outcome = process_text_outcome(text, agent_name);
    return outcome.ok ? std::move(outcome.answer) : text;
}

// The checks go from cheap to costly, and each has its own message, so the user learns the first
// thing that stands in the way. The failure texts are marked with QT_TRANSLATE_NOOP, which only
// registers them for translation and leaves the source text in the outcome; translating is left to
// whoever shows it.
TextOutcome AIServiceManager::process_text_outcome(const std::string& text,
                                                   const std::string& agent_name,
                                                   const llm::PartialAnswer& on_partial,
                                                   const std::string& target_language) {
    constexpr const char* kNoCredentials = QT_TRANSLATE_NOOP(
        "dorvella::UserMessages", "No API credentials: log in, or add a provider key in Settings");
    if (!is_initialized_) {
        log_warning(logger_, "AI service manager not initialized - returning original text",
                    kCategory);
        return TextOutcome::failure(
            QT_TRANSLATE_NOOP("dorvella::UserMessages", "The AI services are not ready yet"));
    }
    try {
        if (!credential_manager_.has_any_credentials()) {
            log_warning(logger_, "No API credentials available - returning original text",
                        kCategory);
            return TextOutcome::failure(kNoCredentials);
        }
        // Fetched once and used for both the request record and the call, so the recorded model id
        // matches the model that answers even when switch_model runs on the main thread in the
        // meantime.
        const llm::ChatModelPtr model = model_manager_.get_current_model_instance();
        if (!model) {
            log_warning(logger_, "No AI models available - returning original text", kCategory);
            return TextOutcome::failure(
                QT_TRANSLATE_NOOP("dorvella::UserMessages", "No AI model is available"));
        }

        ProcessingRequest request;
        ValidationOutcome validation;
        {
            // The lock covers creating and validating the request and ends with this block.
            // Holding it during the model call would make a text on the other thread wait for a
            // whole network round trip.
            std::lock_guard lock(history_mutex_);
            request = text_processing_business_.create_processing_request(text, agent_name,
                                                                          model->model_id());
            validation = text_processing_business_.validate_processing_request(request);
        }
        if (!validation.first) {
            log_warning(logger_,
                        fmt::format("Invalid processing request for agent '{}' - returning "
                                    "original text",
                                    agent_name),
                        kCategory);
            return TextOutcome::failure(QT_TRANSLATE_NOOP(
                "dorvella::UserMessages",
                "The text is empty or longer than 10000 characters, or no agent is "
                "selected"));
        }

        std::string failure;
        bool cut_off = false;
        std::optional<std::string> answer = text_processor_.process_text(
            text, agent_name, model, &failure, on_partial, &cut_off, target_language);
        // Tested before the answer is looked at: once the caller has cancelled, even an answer
        // that arrived in time is dropped and no completed result goes into the history.
        if (current_call_cancelled()) {
            TextOutcome cancelled =
                TextOutcome::failure(QT_TRANSLATE_NOOP("dorvella::UserMessages", "Cancelled"));
            cancelled.cancelled = true;
            return cancelled;
        }
        // An absent answer and an empty one are treated alike: neither is recorded as completed,
        // and both go on to the failure below.
        if (answer && !answer->empty()) {
            std::lock_guard lock(history_mutex_);
            // The result is recorded before the answer is moved into the outcome; in the other
            // order the history would be given a moved-from string.
            text_processing_business_.create_processing_result(request, *answer,
                                                               ProcessingStatus::COMPLETED);
            return TextOutcome::success(std::move(*answer), cut_off);
        }
        log_warning(logger_, "AI processing returned empty result - returning original text",
                    kCategory);
        // The processor's own cause wins when it gave one; the general text is for a call that
        // ended without an answer and without a cause.
        return TextOutcome::failure(
            failure.empty()
                ? QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model gave an empty answer")
                : failure);
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to process text: {} - returning original text", e.what()),
                  kCategory, {}, e);
        return TextOutcome::failure(describe_call_failure(e));
    }
}

// Switches the registry first and then rebuilds the agents, because an agent object is bound to
// the model instance it was created with and would otherwise go on using the previous one. False
// can come from either step, and model_switched is sent only when both succeeded.
bool AIServiceManager::switch_model(const std::string& model_id) {
    log_info(logger_,
             fmt::format("Starting model switch from {} to {}", or_none(current_model()), model_id),
             kCategory);
    try {
        if (!model_manager_.switch_model(model_id)) {
            return false;
        }
        if (!agent_manager_.reinitialize_agents(model_manager_.get_current_model_instance())) {
            log_error(logger_, fmt::format("Failed to reinitialize agents with model {}", model_id),
                      kCategory);
            return false;
        }
        log_info(logger_, fmt::format("Successfully switched to model: {}", model_id), kCategory);
        // Sent last, so that slots running directly find the new model and the agents bound to it.
        emit model_switched(to_qstring(model_id));
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to switch model to {}: {}", model_id, e.what()),
                  kCategory, {}, e);
        return false;
    }
}

// Passes the changed sections to the credentials, then the models, then the agents, so each part
// works from the updated state of the one before it. The first of these to refuse ends the update
// with false, and the later ones are not run.
bool AIServiceManager::update_settings(const ValueMap& settings) {
    log_info(logger_, "Updating AI service settings", kCategory);
    try {
        if (!credential_manager_.update_settings(settings)) {
            log_error(logger_, "Failed to update credential settings", kCategory);
            return false;
        }
        if (!model_manager_.update_settings(settings)) {
            return false;
        }
        // The two conditions are alternatives, so the rebuild runs at most once even when provider
        // keys and the user's own providers change together. Its result is not passed on: removing
        // the last key leaves no usable model, yet the update itself can still return true.
        if (const Value* providers = settings.find(keys::ProviderTable::name);
            providers != nullptr && providers->is_map() && !providers->as_map()->empty()) {
            // A key applied or removed: that provider's models follow at once.
            apply_credentials();
        } else if (ai::find_path(settings, kCustomProvidersKey) != nullptr) {
            // The user's providers added, changed or removed: their models follow at once.
            apply_credentials();
        }
        // Comes after the provider step because that may have replaced the current model instance,
        // and the agents must be bound to the one valid now.
        const Value* agents = settings.find(keys::AgentTable::name);
        if (agents != nullptr && agents->is_map() && !agents->as_map()->empty()) {
            log_info(logger_, "Updating agent configurations", kCategory);
            // Text processing reads prompts and switches from this copy of the settings.
            agent_manager_.refresh_agent_config();
            if (!agent_manager_.initialize_agents(model_manager_.get_current_model_instance())) {
                log_error(logger_, "Failed to reinitialize agents with new settings", kCategory);
                return false;
            }
        }
        log_info(logger_, "AI service settings updated successfully", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update AI service settings: {}", e.what()),
                  kCategory, {}, e);
        return false;
    }
}

// The connection uses this object as its context, so it ends when this object is destroyed; the
// store is captured by reference. Each call adds another connection, so call it once per store, or
// one change is applied and announced twice.
void AIServiceManager::follow(const SettingsStore& store) {
    connect(&store, &SettingsStore::changed, this, [this, &store](SettingsSection section) {
        ValueMap update;
        switch (section) {
            case SettingsSection::AGENTS:
                update.insert_or_assign(std::string(keys::AgentTable::name),
                                        Value(store.get<keys::AgentTable>()));
                break;
            case SettingsSection::PROVIDERS:
                update.insert_or_assign(std::string(keys::ProviderTable::name),
                                        Value(store.get<keys::ProviderTable>()));
                break;
            case SettingsSection::AI_SERVICES:
                update.insert_or_assign(std::string(keys::AiServicesTable::name),
                                        Value(store.get<keys::AiServicesTable>()));
                break;
            case SettingsSection::OTHER:
                // The proxy (network.proxy) is read as the model instances are made.
                if (is_initialized()) {
                    // Limited to an initialized facade because apply_credentials sets the
                    // initialized flag itself: without the condition, a change in this section
                    // before startup would bring the services up early.
                    apply_credentials();
                }
                // Returns before the shared end of the slot, so a change in this section is not
                // announced with settings_applied.
                return;
            default:
                return;
        }
        // The update holds just the section that changed, so the steps of update_settings for
        // other sections find nothing to do. The announcement follows it, which lets slots read
        // the state after the update.
        update_settings(update);
        emit settings_applied(section);
    });
}

// The order matters: the credentials are refreshed before the registry is rebuilt from them, and
// the agents come last because they need the new current instance and the freshly read `agents`
// section.
bool AIServiceManager::apply_credentials() {
    try {
        // Also makes the facade ready when this runs before initialize, for example on an early
        // login.
        is_initialized_ = true;
        credential_manager_.refresh_credentials();
        const bool usable = model_manager_.rebuild_models();
        agent_manager_.refresh_agent_config();
        if (!usable) {
            // Reinitializing empties the agent map first, so no agent stays in it bound to an
            // instance made with credentials that are gone.
            agent_manager_.reinitialize_agents(nullptr);
            log_warning(logger_, "No model has credentials - texts are returned unchanged",
                        kCategory);
            return false;
        }
        if (!agent_manager_.reinitialize_agents(model_manager_.get_current_model_instance())) {
            log_error(logger_, "Failed to reinitialize agents with new credentials", kCategory);
            return false;
        }
        log_info(logger_, "AI services follow the present credentials", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to apply credentials: {}", e.what()), kCategory, {},
                  e);
        return false;
    }
}

namespace {

// Tightens the chat limits for fetching a model list. With a timeout of 5 s, a connect limit of 10
// s becomes 5 s and one of 2 s stays 2 s, while the total limit is set to 5 s whatever it was. The
// response is capped at 4 * 1024 * 1024 = 4194304 bytes, or at the configured limit if that is
// lower. The options are taken by value, so those for chat calls stay as they are.
llm::ChatClientOptions discovery_options(llm::ChatClientOptions options,
                                         std::chrono::milliseconds timeout) {
    options.connect_timeout = std::min(options.connect_timeout, timeout);
    options.stall_timeout = std::min(options.stall_timeout, timeout);
    options.total_timeout = timeout;
    options.max_response_bytes = std::min<std::size_t>(options.max_response_bytes, 4 * 1024 * 1024);
    return options;
}

}  // namespace

// Works through the user's providers and then the built-in sources, one request after another, so
// the time-out applies to each: three silent servers at 5 s can take about 15 s. A failed provider
// still gets an entry, with `ok` false and the cause; providers not reached because of a
// cancellation get none.
ModelDiscoveries AIServiceManager::discover_models(const std::optional<std::string>& provider_id) {
    ModelDiscoveries found;
    // Pruning is for the run that asks everyone; a call for a single provider leaves the other
    // lists alone.
    if (!provider_id) {
        // The lists of providers no longer in the settings go from the cache.
        std::vector<std::string> configured;
        for (const CustomProvider& provider : read_custom_providers(settings_)) {
            configured.push_back(provider.id);
        }
        // The built-in ids and the gateway belong in the list as well, since keep_only would
        // otherwise drop their stored models along with those of removed providers.
        for (const ProviderUrl& entry : PROVIDER_URLS) {
            configured.emplace_back(entry.id);
        }
        configured.emplace_back(kGatewayListId);
        model_catalog_.keep_only(configured);
    }
    llm::ChatClientOptions options = discovery_options(chat_client_options_, discovery_timeout_);
    for (const CustomProvider& provider : credential_manager_.get_custom_providers()) {
        if (provider_id && ascii_lower(*provider_id) != ascii_lower(provider.id)) {
            continue;
        }
        // Checked between requests, so a cancelled run returns the entries gathered so far; the
        // second loop makes the same check and adds nothing more.
        if (current_call_cancelled()) {
            break;
        }
        ModelDiscovery result{provider.id, provider.name, provider.base_url, false, {}, {}};
        try {
            // Read per call: the setting may have changed since the last one.
            options.proxy = read_proxy_setting(settings_);
            // Throws on failure, which skips the store below and so leaves the provider's last
            // known list in the catalog.
            result.models = llm::fetch_model_list(provider.base_url, provider.api_key, options);
            result.ok = true;
            model_catalog_.store(provider.id, provider.base_url, result.models);
            log_info(logger_,
                     fmt::format("Models of {}: {} found at {}", provider.id, result.models.size(),
                                 provider.base_url),
                     kCategory);
        } catch (const std::exception& e) {
            // The outcome gets the cause as worded by describe_call_failure, the log the
            // exception's own text.
            result.error = describe_call_failure(e);
            log_warning(logger_,
                        fmt::format("Models of {} not discovered, the last known list stays: {}",
                                    provider.id, e.what()),
                        kCategory);
        }
        found.push_back(std::move(result));
    }
    // The built-in providers with keys of their own and the gateway: their chat models only.
    for (const ModelListSource& source : model_manager_.model_list_sources()) {
        // Only the requested id is lowered here, unlike in the loop above where both sides are, so
        // this comparison relies on the source ids being lower case.
        if ((provider_id && ascii_lower(*provider_id) != source.id) || current_call_cancelled()) {
            continue;
        }
        ModelDiscovery result{
            source.id, ModelManager::list_source_name(source.id), source.base_url, false, {}, {},
            true};
        try {
            options.proxy = read_proxy_setting(settings_);
            // Filtered before it is stored and counted, so the catalog holds just the chat models
            // of these sources; the lists of the user's own providers are kept whole.
            result.models = llm::chat_models_only(
                llm::fetch_model_list(source.base_url, source.api_key, options));
            result.ok = true;
            model_catalog_.store(source.id, source.base_url, result.models);
            log_info(
                logger_,
                fmt::format("Models of {}: {} chat models found", source.id, result.models.size()),
                kCategory);
        } catch (const std::exception& e) {
            result.error = describe_call_failure(e);
            log_warning(logger_,
                        fmt::format("Models of {} not listed, the known table stays: {}", source.id,
                                    e.what()),
                        kCategory);
        }
        found.push_back(std::move(result));
    }
    return found;
}

// Static, so it has no settings, log or catalog to use: it starts from default client options,
// sends no key and applies no proxy setting. The provider id and name in the result stay empty
// because the server is known by its address alone; keep_discovered_models is where a caller gives
// its list an id.
ModelDiscovery AIServiceManager::probe_server(const std::string& base_url,
                                              std::chrono::milliseconds timeout) {
    ModelDiscovery result{{}, {}, base_url, false, {}, {}};
    try {
        result.models = llm::fetch_model_list(base_url, {}, discovery_options({}, timeout));
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = describe_call_failure(e);
    }
    return result;
}

void AIServiceManager::keep_discovered_models(const std::string& provider_id,
                                              const std::string& base_url,
                                              std::vector<std::string> models) {
    model_catalog_.store(provider_id, base_url, std::move(models));
}

bool AIServiceManager::test_connection(const std::string& model_or_provider) {
    return connection_tester_.test_connection(model_or_provider);
}

// The key goes straight to the tester and is not put into the credential manager here, so a key
// can be tried before it is applied.
bool AIServiceManager::test_provider_with_key(const std::string& provider,
                                              const std::string& api_key) {
    return connection_tester_.test_provider_with_key(provider, api_key);
}

ValueMap AIServiceManager::available_models() const {
    return model_manager_.available_models();
}

std::optional<std::string> AIServiceManager::current_model() const {
    return model_manager_.current_model();
}

ModelRegistry AIServiceManager::models() const {
    return model_manager_.models();
}

AgentMap AIServiceManager::agents() const {
    return agent_manager_.agents();
}

// Joins the registry with the model table: with a, b and c registered and only a and c in the
// table, the result holds the entries of a and c. An id without a table entry is left out rather
// than given an empty one.
ValueMap AIServiceManager::get_initialized_models() const {
    ValueMap result;
    const ValueMap table = model_manager_.available_models();
    for (const auto& [id, instance] : model_manager_.models()) {
        if (const Value* entry = table.find(id)) {
            result.insert_or_assign(id, *entry);
        }
    }
    return result;
}

std::vector<std::string> AIServiceManager::get_available_agents() const {
    std::vector<std::string> names;
    for (const auto& [name, agent] : agent_manager_.agents()) {
        names.push_back(name);
    }
    return names;
}

// Fixed display data, independent of the settings and of the agent map, so an agent listed here
// may be disabled or not yet created; get_available_agents tells which exist.
ValueMap AIServiceManager::get_default_agents() {
    const auto agent = [](const char* name, const char* display_name, const char* icon,
                          const char* description) {
        return ValueMap{{"name", name},
                        {"display_name", display_name},
                        {"icon", icon},
                        {"description", description}};
    };
    // The outer keys are the agent names that process_text takes, such as "translation"; the inner
    // "name" is the capitalised form and is not meant for lookups.
    return ValueMap{
        {"translation", agent("Translation", "翻译", "🌐", "Translate text to English")},
        {"polish", agent("Polish", "润色", "✨", "Polish and improve text")},
        {"correction", agent("Correction", "纠错", "✏️", "Correct grammar and spelling")},
    };
}

// Goes by the model table and not by the registry, so a model without an instance is listed as
// well; get_initialized_models gives the narrower view.
std::vector<std::pair<std::string, ModelInfo>> AIServiceManager::get_available_models() const {
    std::vector<std::pair<std::string, ModelInfo>> result;
    for (const auto& [id, entry] : model_manager_.available_models()) {
        result.emplace_back(id, model_info_of(id, entry));
    }
    return result;
}

}  // namespace dorvella
