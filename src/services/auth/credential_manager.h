#pragma once

// Which endpoint address and API key a chat model of a provider uses.
//
// A provider's own key from the settings (providers.<id>.api_key) goes to that provider's
// public endpoint and always wins for its provider. Every other provider goes through the AI
// gateway: with the key of the browser login when a user is logged in, else with the gateway
// address and key of the settings. Nothing is cached; every question reads the settings and asks
// the login manager afresh. No log line or error text holds a key.
//
// The providers the user adds (ai_services.custom_providers.<id>) answer for themselves: their
// own address and their key, which may be empty (a model server that takes none), with source
// "custom". They never fall back to the gateway, and a disabled one, or one whose address is
// neither https nor http to this computer, has no credentials at all.
//
// Threads: questions come from the main thread and the text-processing thread while the main
// thread may replace the login manager; the reference is swapped under a lock and every
// question works on the manager it found when it started.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/ai/provider_settings.h"
#include "utils/value.h"

namespace dorvella {

class SettingsReader;
class Logger;
class SimpleAuthManager;

// One provider's entry of the provider table.
struct ProviderUrl {
    std::string_view id;
    std::string_view base_url;
};

// The providers with keys of their own, in the order they are listed everywhere.
inline constexpr std::array<ProviderUrl, 3> PROVIDER_URLS{{
    {"deepseek", "https://api.deepseek.com"},
    {"openai", "https://api.openai.com/v1"},
    {"qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
}};

struct ProviderConfig {
    std::string name;
    std::string base_url;
    std::optional<std::string> api_key;
    bool enabled = true;

    bool operator==(const ProviderConfig&) const = default;
};

// An endpoint address and its key; both empty when there are none.
struct Credentials {
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;

    bool operator==(const Credentials&) const = default;
};

// Credentials with where they came from: "provider", "custom", "gateway", "none" or "error".
// With "custom" the key may be empty: the server takes none.
struct SourcedCredentials {
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::string source;

    bool operator==(const SourcedCredentials&) const = default;
};

// Provider id -> its configuration, in PROVIDER_URLS order.
using ProviderConfigs = std::vector<std::pair<std::string, ProviderConfig>>;

class CredentialManager {
public:
    // `settings` must outlive this object.
    explicit CredentialManager(const SettingsReader& settings,
                               std::shared_ptr<SimpleAuthManager> auth_manager = nullptr);

    // Replaces the login manager (may be null); safe while other threads resolve.
    void set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager);
    std::shared_ptr<SimpleAuthManager> auth_manager() const;

    Credentials get_gateway_credentials() const;
    // `provider` is matched without regard to case.
    Credentials get_provider_credentials(std::string_view provider) const;
    SourcedCredentials get_best_credentials(std::string_view provider) const;
    // The user's provider with this id when it is enabled and its address may be used (case is
    // ignored); nothing otherwise (the reason is logged).
    std::optional<CustomProvider> get_custom_provider(std::string_view provider) const;
    // The user's providers that are enabled and have a usable address, in file order.
    std::vector<CustomProvider> get_custom_providers() const;
    bool validate_provider_credentials(std::string_view provider) const;
    ProviderConfigs get_available_providers() const;
    bool has_any_credentials() const;
    void refresh_credentials() const;
    bool update_settings(const ValueMap& settings) const;
    // At most "gateway" and "providers", in this order, each with the text to show the user.
    ValueMap get_missing_credentials_info() const;

private:
    Logger& logger_;
    const SettingsReader& settings_;
    mutable std::mutex auth_mutex_;
    std::shared_ptr<SimpleAuthManager> auth_manager_;
};

}  // namespace dorvella
