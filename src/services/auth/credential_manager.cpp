/*
 * Decides which address and key a provider's requests use by trying the sources in a fixed order
 * and returning the first usable pair. get_best_credentials is the centre: it looks for a provider
 * the user added, then the provider's own key, then the gateway, whose pair comes from the login
 * before the settings. The validation, listing and missing-credentials methods build on that
 * answer, so a change to the order shows in them too. The login manager is the one member that can
 * be replaced, and it is copied out under a lock before use.
 */
#include "services/auth/credential_manager.h"

#include <QString>

#include <fmt/format.h>

#include "config/settings_reader.h"
#include "services/ai/llm/provider_address.h"
#include "services/auth/simple_auth_manager.h"
#include "services/user_messages.h"
#include "utils/logging.h"
#include "utils/qt_value.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::SECURITY;

// A credential setting as text. Credentials are typed into the file by hand, so a bare number
// (api_key = 12345) or another plain value counts in its usual text form; absent settings, tables
// and arrays are nothing. This is why these reads take the stored value rather than the typed one.
std::optional<std::string> setting_text(const SettingsReader& settings, std::string_view key) {
    const Value value = settings.stored(key);
    if (value.is_null() || value.is_map() || value.is_list()) {
        return std::nullopt;
    }
    return to_display_string(value);
}

// A key from the settings, trimmed; nothing when absent or blank.
std::optional<std::string> setting_key(const SettingsReader& settings, std::string_view key) {
    std::optional<std::string> text = setting_text(settings, key);
    if (!text) {
        return std::nullopt;
    }
    // A key pasted with spaces around it would otherwise be sent with them: "  abc " becomes
    // "abc". A blank entry becomes nothing, so callers can take a returned value as a non-empty
    // key.
    std::string trimmed(utf8::trim(*text));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Compares ids exactly, so the caller must pass lower case. The pointer leads into the constant
// table and stays valid for the whole run; null means the id is not in the table.
const ProviderUrl* find_provider(std::string_view id) {
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// An empty text counts as missing just as an absent one does, so an address with the key "" is not
// a complete pair.
bool complete(const std::optional<std::string>& base_url, const std::optional<std::string>& key) {
    return base_url && !base_url->empty() && key && !key->empty();
}

}  // namespace

CredentialManager::CredentialManager(const SettingsReader& settings,
                                     std::shared_ptr<SimpleAuthManager> auth_manager)
    : logger_(setup_logger("credential_manager", kCategory)),
      settings_(settings),
      auth_manager_(std::move(auth_manager)) {
    log_info(logger_, "Credential manager initialized", kCategory);
}

void CredentialManager::set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager) {
    std::lock_guard lock(auth_mutex_);
    // This drops only the object's own share of the old manager. A question that has already
    // copied the pointer keeps that manager alive until it is done.
    auth_manager_ = std::move(auth_manager);
}

// Returns a copy of the shared pointer, not a reference, so the lock need not be held while the
// caller works with the manager.
std::shared_ptr<SimpleAuthManager> CredentialManager::auth_manager() const {
    std::lock_guard lock(auth_mutex_);
    return auth_manager_;
}

Credentials CredentialManager::get_gateway_credentials() const {
    try {
        // One copy serves all three calls, so they ask the same manager even when set_auth_manager
        // runs in between. Without a manager the question goes straight to the settings.
        if (const auto auth = auth_manager(); auth && auth->is_authenticated()) {
            Credentials login{auth->get_gateway_url(), auth->get_api_key()};
            // A logout on another thread can fall between is_authenticated and the two reads,
            // which then come back empty. This check sends the question on to the settings instead
            // of returning half a pair.
            if (complete(login.base_url, login.api_key)) {
                log_info(logger_, "Using authenticated gateway credentials", kCategory);
                return login;
            }
        }
        Credentials configured{setting_text(settings_, keys::GatewayUrl::name),
                               setting_key(settings_, keys::GatewayApiKey::name)};
        // Both or nothing: a configured address without a key gives two empty members, never the
        // address alone.
        if (complete(configured.base_url, configured.api_key)) {
            log_info(logger_, "Using config gateway credentials", kCategory);
            return configured;
        }
        log_info(logger_, "No gateway credentials available", kCategory);
        return {};
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error getting gateway credentials: {}", e.what()),
                  kCategory, {}, e);
        // A failure looks like "no credentials" to the caller, so get_best_credentials goes on to
        // its next source after a failed read.
        return {};
    }
}

Credentials CredentialManager::get_provider_credentials(std::string_view provider) const {
    try {
        // Both the table and the settings key are looked up by the lower-case id, so "OpenAI"
        // finds the entry "openai" and the key stored under that name.
        const std::string id = to_std_string(to_qstring(provider).toLower());
        // An id outside the table has no endpoint of its own, whatever the settings hold.
        if (const ProviderUrl* entry = find_provider(id)) {
            if (auto key =
                    setting_key(settings_, keys::instantiate(keys::ProviderApiKey::pattern, id))) {
                log_info(logger_, fmt::format("Using config credentials for {}", provider),
                         kCategory);
                // The address comes from the table, not from the settings, so a provider's own key
                // goes to that provider's endpoint.
                return {std::string(entry->base_url), std::move(key)};
            }
        }
        log_info(logger_, fmt::format("No provider credentials for {}", provider), kCategory);
        return {};
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error getting {} credentials: {}", provider, e.what()),
                  kCategory, {}, e);
        return {};
    }
}

std::optional<CustomProvider> CredentialManager::get_custom_provider(
    std::string_view provider) const {
    std::optional<CustomProvider> found = find_custom_provider(settings_, provider);
    if (!found || !found->enabled) {
        return std::nullopt;
    }
    // A returned value is the reason the address was refused; an empty one means the address may
    // be used.
    if (const auto problem = llm::provider_address_problem(found->base_url)) {
        log_warning(logger_, fmt::format("Provider {} not used: {}", found->id, *problem),
                    kCategory);
        return std::nullopt;
    }
    return found;
}

std::vector<CustomProvider> CredentialManager::get_custom_providers() const {
    std::vector<CustomProvider> usable;
    for (const CustomProvider& provider : read_custom_providers(settings_)) {
        // The same two conditions as in get_custom_provider, but without a log line for the ones
        // left out. Keep both in step, since has_any_credentials relies on this list.
        if (provider.enabled && !llm::provider_address_problem(provider.base_url)) {
            usable.push_back(provider);
        }
    }
    return usable;
}

SourcedCredentials CredentialManager::get_best_credentials(std::string_view provider) const {
    try {
        // Asks only whether the id is one of the user's, enabled or not. Asking
        // get_custom_provider alone would make a disabled provider look unknown, and its requests
        // would fall through to the gateway.
        if (find_custom_provider(settings_, provider)) {
            // The user's own server: its address and key, or nothing; never the gateway.
            if (std::optional<CustomProvider> custom = get_custom_provider(provider)) {
                log_info(logger_, fmt::format("Using custom provider {}", custom->id), kCategory);
                return {std::move(custom->base_url), std::move(custom->api_key), "custom"};
            }
            log_warning(logger_, fmt::format("No credentials available for {}", provider),
                        kCategory);
            return {std::nullopt, std::nullopt, "none"};
        }
        // With a key of its own "openai" ends here as "provider". Without one, and with a complete
        // gateway, it gets the gateway's address and key as "gateway".
        if (auto own = get_provider_credentials(provider); complete(own.base_url, own.api_key)) {
            return {std::move(own.base_url), std::move(own.api_key), "provider"};
        }
        if (auto gateway = get_gateway_credentials(); complete(gateway.base_url, gateway.api_key)) {
            return {std::move(gateway.base_url), std::move(gateway.api_key), "gateway"};
        }
        log_warning(logger_, fmt::format("No credentials available for {}", provider), kCategory);
        return {std::nullopt, std::nullopt, "none"};
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Error getting best credentials for {}: {}", provider, e.what()),
                  kCategory, {}, e);
        // Kept apart from "none" so that a failure can be told from a missing setting. The
        // provider and gateway getters catch their own exceptions, so what arrives here comes
        // mainly from the lookup of the user's providers.
        return {std::nullopt, std::nullopt, "error"};
    }
}

bool CredentialManager::validate_provider_credentials(std::string_view provider) const {
    const SourcedCredentials best = get_best_credentials(provider);
    // A server of the user's may take no key, so its address is enough; the other sources need
    // both parts.
    if (best.source == "custom") {
        return best.base_url && !best.base_url->empty();
    }
    return complete(best.base_url, best.api_key);
}

ProviderConfigs CredentialManager::get_available_providers() const {
    ProviderConfigs providers;
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        SourcedCredentials best = get_best_credentials(entry.id);
        // Worked out before the key is moved from `best` below. With no credentials the entry
        // still appears, with the table's address, no key and enabled false; with the gateway it
        // carries the gateway's address instead.
        const bool found = complete(best.base_url, best.api_key);
        ProviderConfig config{std::string(entry.id),
                              best.base_url.value_or(std::string(entry.base_url)),
                              found ? std::move(best.api_key) : std::nullopt, found};
        providers.emplace_back(std::string(entry.id), std::move(config));
    }
    return providers;
}

bool CredentialManager::has_any_credentials() const {
    // Goes from the shared source to the single ones: a complete gateway settles the question
    // without looking at any provider.
    if (const Credentials gateway = get_gateway_credentials();
        complete(gateway.base_url, gateway.api_key)) {
        return true;
    }
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        if (validate_provider_credentials(entry.id)) {
            return true;
        }
    }
    return !get_custom_providers().empty();
}

// There is no cache to empty, so this leaves only a log line; the next question reads the settings
// anyway.
void CredentialManager::refresh_credentials() const {
    log_info(logger_, "Credentials refreshed", kCategory);
}

// `settings` is only looked at for the log and nothing is copied from it, because later questions
// read settings_ itself.
bool CredentialManager::update_settings(const ValueMap& settings) const {
    refresh_credentials();
    if (settings.contains(keys::ProviderTable::name)) {
        log_info(logger_, "Provider credentials updated", kCategory);
    }
    return true;
}

ValueMap CredentialManager::get_missing_credentials_info() const {
    ValueMap missing;
    // The macro only marks the text for the translation tools and yields it unchanged, so the map
    // holds the untranslated source text.
    if (const Credentials gateway = get_gateway_credentials();
        !complete(gateway.base_url, gateway.api_key)) {
        missing.insert_or_assign("gateway",
                                 QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                                   "Global gateway credentials not configured"));
    }
    std::vector<std::string> without;
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        // The gateway counts here too, through get_best_credentials. With no gateway and a key for
        // openai alone, the text lists "deepseek, qwen".
        if (!validate_provider_credentials(entry.id)) {
            without.emplace_back(entry.id);
        }
    }
    if (!without.empty()) {
        missing.insert_or_assign(
            "providers", fmt::format("Missing provider credentials: {}", fmt::join(without, ", ")));
    }
    return missing;
}

}  // namespace dorvella
