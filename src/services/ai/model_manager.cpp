/*
 * Turns a table of model entries into chat-model instances and keeps track of which one is
 * current. Each entry passes through route, which picks address, key and server-side model id from
 * the present credentials, and then through _create_model_instance, which picks the client class.
 * The constructor only composes the table; initialize_models or rebuild_models must run before
 * there is an instance to hand out or switch to. Table, registry and current id share one mutex,
 * which is not recursive: instances are made outside it, and code holding it must not call the
 * public readers, which lock it themselves.
 */
#include "services/ai/model_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "config/settings_reader.h"
#include "services/ai/model_catalog.h"
#include "services/ai/provider_settings.h"
#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"
#include "services/auth/credential_manager.h"
#include "utils/ascii.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;
// Stands in when no model is configured, and when choosing the current one fails with an
// exception.
constexpr const char* kFallbackModel = "deepseek-chat";

// These entries carry no "model" member, so route sends the table id itself to the server.
ValueMap model_entry(const char* name, const char* provider, const char* description,
                     const char* category) {
    return ValueMap{{"name", name},
                    {"provider", provider},
                    {"description", description},
                    {"category", category}};
}

// The entry of a model as a map; an entry of another type cannot be used.
const ValueMap& entry_map(const Value& entry) {
    const ValueMap* map = entry.as_map();
    if (map == nullptr) {
        throw std::runtime_error("model entry is not a table");
    }
    return *map;
}

// A text member of an entry that must be there.
std::string required_text(const ValueMap& entry, std::string_view member) {
    const Value* value = entry.find(member);
    if (value == nullptr) {
        throw std::runtime_error(fmt::format("model entry has no '{}'", member));
    }
    if (const std::string* text = value->as_string()) {
        return *text;
    }
    // A value of another type, such as a number, is turned into text here; only a missing member
    // is an error.
    return to_display_string(*value);
}

// The entry's provider, lower-cased; empty when missing.
std::string provider_of(const ValueMap& entry) {
    const Value* value = entry.find("provider");
    if (value == nullptr || value->is_null()) {
        return {};
    }
    const std::string* text = value->as_string();
    if (text == nullptr) {
        // Thrown for the callers' per-model handlers, so a wrong type costs this one model and not
        // the whole table.
        throw std::runtime_error("model entry's 'provider' is not a text");
    }
    return ascii_lower(*text);
}

// Shortens the id list for log messages: a table of eight entries gives the first five, an empty
// one gives an empty text.
std::string first_ids(const ValueMap& table) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : table) {
        if (ids.size() == 5) {
            break;
        }
        ids.push_back(id);
    }
    return fmt::format("{}", fmt::join(ids, ", "));
}

// The registry is passed by reference because switch_model calls this while holding the lock;
// going through models() there would deadlock.
std::string first_ids(const ModelRegistry& registry) {
    std::vector<std::string> ids;
    for (const auto& [id, instance] : registry) {
        if (ids.size() == 5) {
            break;
        }
        ids.push_back(id);
    }
    return fmt::format("{}", fmt::join(ids, ", "));
}

// A linear search, since the registry is a vector that keeps the order of registration. With the
// member registry, the lock must be held for as long as the returned iterator is used.
ModelRegistry::const_iterator find_in(const ModelRegistry& registry, std::string_view id) {
    return std::find_if(registry.begin(), registry.end(),
                        [&](const auto& item) { return item.first == id; });
}

std::string or_none(const std::optional<std::string>& text) {
    return text.value_or("None");
}

// The model id a settings key names inside the tables `settings`: a non-empty text.
template <typename K>
std::optional<std::string> chosen_model(const ValueMap& settings) {
    // A missing key, a value that keys::checked does not accept and an empty text all give
    // nothing, so update_settings can simply go on to its next key.
    const Value* value = ai::find_path(settings, K::name);
    std::optional<std::string> model = value != nullptr ? keys::checked<K>(*value) : std::nullopt;
    return model && !model->empty() ? model : std::nullopt;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// _load_model_table needs settings_, and _compose_table needs credential_manager_, catalog_ and
// base_table_, so available_models_ has to stay declared after all of these.
ModelManager::ModelManager(const SettingsReader& settings,
                           const CredentialManager& credential_manager,
                           llm::ChatClientOptions options,
                           std::vector<std::pair<std::string, std::string>> provider_addresses,
                           const ModelCatalog* catalog)
    : logger_(setup_logger("model_manager", kCategory)),
      settings_(settings),
      credential_manager_(credential_manager),
      options_(options),
      provider_addresses_(std::move(provider_addresses)),
      catalog_(catalog),
      base_table_(_load_model_table()),
      available_models_(_compose_table()) {
    log_info(logger_, fmt::format("Loaded {} available models", available_models_.size()),
             kCategory);
}

ValueMap ModelManager::default_model_table() {
    return ValueMap{
        {"deepseek-chat", model_entry("DeepSeek Chat", "DeepSeek",
                                      "DeepSeek's flagship conversational AI model", "chat")},
        {"deepseek-reasoner",
         model_entry("DeepSeek Reasoner", "DeepSeek",
                     "DeepSeek model optimized for complex reasoning and multi-step tasks",
                     "reasoning")},
        {"gpt-4o-mini",
         model_entry("GPT-4o Mini", "OpenAI", "Compact and efficient GPT-4o model", "chat")},
        {"qwen-2.5-72b",
         model_entry("Qwen 2.5 72B", "Qwen", "Qwen's large language model", "chat")},
    };
}

// Provider "home" and model "m1" give "home/m1", so two providers offering the same model get
// separate table entries.
std::string ModelManager::custom_model_id(std::string_view provider_id, std::string_view model) {
    return fmt::format("{}/{}", provider_id, model);
}

ValueMap ModelManager::_compose_table() const {
    // Starts from the unchanging base table each time, so models of a provider that was removed or
    // has moved to another address drop out without any clean-up.
    ValueMap table = base_table_;
    if (catalog_ == nullptr) {
        return table;
    }
    for (const CustomProvider& provider : credential_manager_.get_custom_providers()) {
        const std::optional<std::vector<std::string>> models =
            catalog_->models(provider.id, provider.base_url);
        // Nothing is known for this provider at its present address, for example before its first
        // list was stored; it then adds no entries.
        if (!models) {
            continue;
        }
        for (const std::string& model : *models) {
            // An entry that already has this id is replaced. The "model" member keeps the bare id,
            // because the server does not know the prefixed one.
            table.insert_or_assign(
                custom_model_id(provider.id, model),
                ValueMap{{"name", model},
                         {"provider", provider.id},
                         {"provider_name", provider.name},
                         {"model", model},
                         {"description", fmt::format("{} at {}", provider.name, provider.base_url)},
                         {"category", "chat"}});
        }
    }
    return table;
}

// Returns a copy, so callers can walk the table and keep pointers into it after the lock is
// released.
ValueMap ModelManager::available_models() const {
    std::lock_guard lock(mutex_);
    return available_models_;
}

// Takes no lock: it works on the entry it is given and on the credentials, so it can be called
// whether or not mutex_ is held. An entry whose provider is not a text makes provider_of throw.
std::optional<ModelRoute> ModelManager::route(const std::string& model_id,
                                              const ValueMap& entry) const {
    const std::string provider = provider_of(entry);
    SourcedCredentials credentials = credential_manager_.get_best_credentials(provider);
    // Without an address there is nowhere to send a request, whatever the key.
    if (!credentials.base_url || credentials.base_url->empty()) {
        return std::nullopt;
    }
    // Only the user's own servers may take no key.
    const bool keyless = !credentials.api_key || credentials.api_key->empty();
    // A missing key and an empty key are treated alike. A "custom" server without a key passes and
    // gets an empty api_key below; a "provider" or "gateway" source without one gives no route.
    if (keyless && credentials.source != "custom") {
        return std::nullopt;
    }
    ModelRoute chosen;
    chosen.provider = provider;
    chosen.source = credentials.source;
    // The configured address replaces the credentials' own only for the source "provider". For a
    // gateway or a custom server, address and key belong together, and swapping the address would
    // send the key to another host.
    chosen.base_url = credentials.source == "provider"
                          ? _provider_address(provider, *credentials.base_url)
                          : *credentials.base_url;
    chosen.api_key = credentials.api_key.value_or("");
    const Value* model = entry.find("model");
    const std::string* model_text = model == nullptr ? nullptr : model->as_string();
    // For the table id "home/m1" with "model" set to "m1", the server is asked for "m1". The entry
    // "deepseek-chat" has no such member, so its table id is used.
    chosen.model = model_text != nullptr && !model_text->empty() ? *model_text : model_id;
    return chosen;
}

ValueMap ModelManager::_load_model_table() const {
    // Both settings are read before the loop starts; the first non-empty table wins. An empty
    // table counts as not configured, so it leads on to the next one or to the defaults.
    for (const auto& table :
         {settings_.find<keys::LlmAvailableModels>(), settings_.find<keys::AvailableModels>()}) {
        if (table && !table->empty()) {
            return *table;
        }
    }
    return default_model_table();
}

// Here `model_id` is the id the server knows, not the table id: both callers pass the routed
// model.
llm::ChatModelPtr ModelManager::_create_model_instance(const std::string& model_id,
                                                       const ValueMap& /*model_info*/,
                                                       const std::string& provider,
                                                       const std::string& base_url,
                                                       const std::string& api_key) const {
    try {
        llm::ChatClientOptions options = options_;
        // Read anew for each instance, so a changed proxy setting takes effect at the next
        // initialisation or rebuild. The copy of the options leaves the shared options_ untouched.
        options.proxy = read_proxy_setting(settings_);
        // The prefix test also catches the user's own servers: "home/deepseek-r1" arrives as
        // "deepseek-r1" with the provider "home" and gets the DeepSeek client.
        if (provider == "deepseek" || model_id.starts_with("deepseek")) {
            return std::make_shared<llm::DeepSeekChatModel>(model_id, api_key, base_url, options);
        }
        return std::make_shared<llm::OpenAICompatibleChatModel>(model_id, api_key, base_url,
                                                                options);
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to create {} model instance: {}", provider, e.what()),
                  kCategory);
        // Callers take null as "leave this model out" and go on with the next.
        return nullptr;
    }
}

// Adds to the registry or replaces within it, and never removes an id; rebuild_models is the one
// that starts from an empty registry. An id that gets no new instance this time keeps the one it
// had.
bool ModelManager::initialize_models() {
    try {
        if (!credential_manager_.has_any_credentials()) {
            log_error(logger_, "No API credentials available", kCategory);
            return false;
        }
        // Composed before the lock is taken, so readers wait only for the assignment. The loop
        // below then runs over this local copy.
        const ValueMap table = _compose_table();
        {
            std::lock_guard lock(mutex_);
            available_models_ = table;
        }
        for (const auto& [model_id, entry] : table) {
            // Each model has its own handler, so one bad entry is logged and the rest are still
            // tried.
            try {
                const ValueMap& info = entry_map(entry);
                const std::string provider = provider_of(info);
                const std::optional<ModelRoute> chosen = route(model_id, info);
                if (!chosen) {
                    log_warning(logger_,
                                fmt::format("No credentials available for {}, skipping {}",
                                            provider, model_id),
                                kCategory);
                    continue;
                }
                llm::ChatModelPtr instance = _create_model_instance(
                    chosen->model, info, provider, chosen->base_url, chosen->api_key);
                if (!instance) {
                    continue;
                }
                {
                    // Locked per model and only around the change, so the other thread can read
                    // between two creations. It may therefore see old and new instances side by
                    // side until the loop ends.
                    std::lock_guard lock(mutex_);
                    auto it = std::find_if(models_.begin(), models_.end(), [&](const auto& item) {
                        return item.first == model_id;
                    });
                    if (it != models_.end()) {
                        // Replacing in place keeps the model's position. Code still holding the
                        // old shared pointer can go on using that instance.
                        it->second = instance;
                    } else {
                        models_.emplace_back(model_id, instance);
                    }
                }
                log_info(logger_,
                         fmt::format("{} model initialized: {} ({}) via {} at {}",
                                     ai::capitalize(provider), model_id,
                                     required_text(info, "name"), chosen->source, chosen->base_url),
                         kCategory);
            } catch (const std::exception& e) {
                log_error(logger_,
                          fmt::format("Failed to initialize model {}: {}", model_id, e.what()),
                          kCategory);
            }
        }

        std::size_t registered = 0;
        {
            std::lock_guard lock(mutex_);
            // Counts the whole registry, including instances from earlier calls, not just those
            // made in this one.
            registered = models_.size();
        }
        if (registered == 0) {
            log_error(logger_, "No models could be initialized", kCategory);
            return false;
        }
        // Runs after the table was stored, because it looks the configured id up in
        // available_models_.
        _set_current_model();
        log_info(logger_, fmt::format("Initialized {} models successfully", registered), kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize models: {}", e.what()), kCategory, {},
                  e);
        return false;
    }
}

std::string ModelManager::_provider_address(const std::string& provider,
                                            const std::string& base_url) const {
    // Only the argument is lower-cased, so the listed ids must be in lower case to match: a listed
    // "OpenAI" would never equal "openai".
    const std::string id = ascii_lower(provider);
    for (const auto& [listed, address] : provider_addresses_) {
        if (listed == id) {
            return address;
        }
    }
    return base_url;
}

// Makes the instance without touching the registry or the lock, which lets rebuild_models collect
// a complete new registry before it publishes anything.
llm::ChatModelPtr ModelManager::_instance_for(const std::string& model_id,
                                              const Value& entry) const {
    try {
        const ValueMap& info = entry_map(entry);
        const std::string provider = provider_of(info);
        const std::optional<ModelRoute> chosen = route(model_id, info);
        if (!chosen) {
            return nullptr;
        }
        llm::ChatModelPtr instance = _create_model_instance(chosen->model, info, provider,
                                                            chosen->base_url, chosen->api_key);
        if (instance) {
            log_info(logger_,
                     fmt::format("{} model initialized: {} ({}) via {} at {}",
                                 ai::capitalize(provider), model_id, required_text(info, "name"),
                                 chosen->source, chosen->base_url),
                     kCategory);
        }
        return instance;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize model {}: {}", model_id, e.what()),
                  kCategory);
        return nullptr;
    }
}

// Does the slow part, creating the instances, without the lock, then swaps in table, registry and
// current model under a single lock. Readers see either the old state or the new one, never a new
// registry with an old table.
bool ModelManager::rebuild_models() {
    try {
        const ValueMap table = _compose_table();
        ModelRegistry fresh;
        for (const auto& [model_id, entry] : table) {
            if (llm::ChatModelPtr instance = _instance_for(model_id, entry)) {
                fresh.emplace_back(model_id, std::move(instance));
            }
        }
        // Read before the lock because it goes through the settings and the environment, neither
        // of which mutex_ guards.
        const std::optional<std::string> configured = _configured_model();
        std::optional<std::string> chosen;
        {
            std::lock_guard lock(mutex_);
            available_models_ = table;
            models_ = std::move(fresh);
            // Looks in models_ after the move above, so it tests the new registry. An unset id
            // counts as not registered.
            const auto registered = [this](const std::optional<std::string>& id) {
                return id && find_in(models_, *id) != models_.end();
            };
            // If "gpt-4o-mini" was current and lost its key while the configured "deepseek-chat"
            // has an instance, the second branch picks "deepseek-chat". If neither is registered,
            // the first registered model is taken.
            if (registered(current_model_)) {
                chosen = current_model_;
            } else if (registered(configured)) {
                chosen = configured;
            } else if (!models_.empty()) {
                chosen = models_.front().first;
            }
            // With an empty registry the old id is left in place. get_current_model_instance then
            // returns null, and the old choice is picked up again once its credentials come back.
            if (chosen) {
                current_model_ = chosen;
            }
        }
        if (!chosen) {
            log_warning(logger_, "No models have credentials now", kCategory);
            return false;
        }
        log_info(logger_,
                 fmt::format("Models rebuilt from the present credentials; current: {}", *chosen),
                 kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to rebuild models: {}", e.what()), kCategory, {}, e);
        return false;
    }
}

// The first non-empty source wins. The OPENAI_MODEL environment variable ranks below the three
// general settings but above the DeepSeek one, so it overrides only the latter. Whether the id
// exists is left to the callers.
std::optional<std::string> ModelManager::_configured_model() const {
    for (const auto& model :
         {settings_.find<keys::CurrentModel>(), settings_.find<keys::LlmCurrentModel>(),
          settings_.find<keys::LlmConfigModel>()}) {
        if (model && !model->empty()) {
            return model;
        }
    }
    if (const char* env = std::getenv("OPENAI_MODEL"); env != nullptr && *env != '\0') {
        return std::string(env);
    }
    if (auto model = settings_.find<keys::DeepseekModel>(); model && !model->empty()) {
        return model;
    }
    return std::nullopt;
}

void ModelManager::_set_current_model() {
    try {
        const std::string configured = _configured_model().value_or(kFallbackModel);
        std::string chosen = configured;
        const ValueMap table = available_models();
        if (!table.contains(configured)) {
            // The first table entry replaces a configured id the table lacks; the fallback name is
            // used only if the table is empty too.
            chosen = table.empty() ? std::string(kFallbackModel) : table.begin()->first;
            // The message is left out when the missing id is the fallback's own name, as it is
            // when nothing was configured.
            if (configured != kFallbackModel) {
                log_info(logger_,
                         fmt::format("Configured model '{}' not available, using '{}'", configured,
                                     chosen),
                         kCategory);
            }
        }
        {
            std::lock_guard lock(mutex_);
            current_model_ = chosen;
        }
        log_info(logger_, fmt::format("Current model set to: {}", chosen), kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to set current model: {}", e.what()), kCategory, {},
                  e);
        std::lock_guard lock(mutex_);
        current_model_ = kFallbackModel;
    }
}

bool ModelManager::switch_model(const std::string& model_id) {
    log_info(logger_,
             fmt::format("Starting model switch from {} to {}", or_none(current_model()), model_id),
             kCategory);
    try {
        // A copy, so `entry` stays valid after the lock is released. It has to be taken before the
        // lock below, since available_models() locks the same mutex.
        const ValueMap table = available_models();
        const Value* entry = table.find(model_id);
        if (entry == nullptr) {
            log_error(logger_, fmt::format("Model not supported: {}", model_id), kCategory);
            log_error(logger_, "Available models (first 5): " + first_ids(table), kCategory);
            return false;
        }
        std::string name;
        {
            std::lock_guard lock(mutex_);
            // Being in the table is not enough: a model whose provider had no credentials is
            // listed there but has no instance to switch to. The check and the switch share one
            // lock, so the instance cannot disappear in between.
            if (find_in(models_, model_id) == models_.end()) {
                log_error(logger_, fmt::format("Model not initialized: {}", model_id), kCategory);
                log_error(logger_, "Initialized models (first 5): " + first_ids(models_),
                          kCategory);
                return false;
            }
            // Read the name before switching, so that an entry without one leaves the current
            // model as it was.
            name = required_text(entry_map(*entry), "name");
            current_model_ = model_id;
        }
        log_info(logger_, fmt::format("Successfully switched to model: {} ({})", model_id, name),
                 kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to switch model to {}: {}", model_id, e.what()),
                  kCategory, {}, e);
        return false;
    }
}

// The id and its instance are looked up under one lock, so a rebuild cannot come between them. The
// returned pointer shares ownership and outlives a later replacement in the registry.
llm::ChatModelPtr ModelManager::get_current_model_instance() const {
    std::lock_guard lock(mutex_);
    if (!current_model_) {
        return nullptr;
    }
    auto it = find_in(models_, *current_model_);
    return it == models_.end() ? nullptr : it->second;
}

std::vector<std::string> ModelManager::find_provider_models(std::string_view provider) const {
    const std::string wanted = ascii_lower(provider);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : available_models()) {
        // Entries that are no map, or whose provider is missing or not a text, are passed over
        // quietly, where provider_of would throw for some of them.
        const ValueMap* map = entry.as_map();
        const Value* value = map == nullptr ? nullptr : map->find("provider");
        const std::string* text = value == nullptr ? nullptr : value->as_string();
        if (text != nullptr && ascii_lower(*text) == wanted) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Asks only whether the table lists the model; is_model_initialized asks whether there is an
// instance for it.
bool ModelManager::is_model_available(std::string_view model_id) const {
    std::lock_guard lock(mutex_);
    return available_models_.contains(model_id);
}

bool ModelManager::is_model_initialized(std::string_view model_id) const {
    std::lock_guard lock(mutex_);
    return find_in(models_, model_id) != models_.end();
}

// `settings` holds just the changed sections, so an absent key means "unchanged" and not
// "cleared". The switch comes first, and if it fails the provider part is not reached.
bool ModelManager::update_settings(const ValueMap& settings) {
    try {
        // The model chosen in the changed sections, in the order the registry looks for one.
        std::optional<std::string> requested = chosen_model<keys::CurrentModel>(settings);
        if (!requested) {
            requested = chosen_model<keys::LlmCurrentModel>(settings);
        }
        if (!requested) {
            requested = chosen_model<keys::LlmConfigModel>(settings);
        }
        const std::optional<std::string> current = current_model();
        // Asking for the model that is already current does nothing, so saving unchanged settings
        // causes no switch.
        if (requested && requested != current) {
            log_info(logger_,
                     fmt::format("Switching model from {} to {}", or_none(current), *requested),
                     kCategory);
            if (!switch_model(*requested)) {
                log_error(logger_, fmt::format("Failed to switch to model {}", *requested),
                          kCategory);
                return false;
            }
        }
        const Value* providers = ai::find_path(settings, keys::ServiceProviders::name);
        // An absent, empty or non-map provider section does not trigger the costlier
        // re-initialisation. When it does run, the current model is chosen again from settings_,
        // not from the map passed in.
        if (providers != nullptr && providers->is_map() && !providers->as_map()->empty()) {
            log_info(logger_, "Provider settings updated", kCategory);
            if (!initialize_models()) {
                log_error(logger_, "Failed to reinitialize models with new provider settings",
                          kCategory);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update model settings: {}", e.what()), kCategory,
                  {}, e);
        return false;
    }
}

// Copies the ids and shared pointers, not the chat models themselves; the caller's list stays as
// it is when the registry changes later.
ModelRegistry ModelManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

std::optional<std::string> ModelManager::current_model() const {
    std::lock_guard lock(mutex_);
    return current_model_;
}

}  // namespace dorvella
