#pragma once

// The settings of the providers the user adds (an OpenAI-compatible server of their own, a model
// server on this computer) and of the network proxy, read in this one place:
//
//   [ai_services.custom_providers.<id>]
//   name = "Ollama"                          # shown in the menus; the id when empty
//   base_url = "http://127.0.0.1:11434/v1"   # https, or http to this computer only
//   api_key = ""                             # optional; stored protected like every key
//   enabled = true
//
//   [network]
//   proxy = "system"                         # "system", "none", or "http://host:3128", ...

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_keys.h"
#include "utils/value.h"

namespace dorvella {

class SettingsReader;

// The two keys as texts, for the drafts and tables the pages and the controller build.
inline constexpr const char* kCustomProvidersKey = "ai_services.custom_providers";
inline constexpr const char* kProxyKey = "network.proxy";
static_assert(keys::CustomProviders::name == kCustomProvidersKey);
static_assert(keys::NetworkProxy::name == kProxyKey);

struct CustomProvider {
    std::string id;        // the table's name, as written
    std::string name;      // the name to show; the id when the setting is empty
    std::string base_url;  // as written, trimmed
    std::string api_key;   // trimmed; empty when the server takes no key
    bool enabled = true;

    bool operator==(const CustomProvider&) const = default;
};

// The model servers people run on their own computer, with the address each listens on by
// default; the blank one is for any other OpenAI-compatible server.
struct ProviderPreset {
    const char* label;     // as the settings list it
    const char* name;      // the provider's name it fills in
    const char* base_url;  // the address it fills in
};
inline constexpr std::array<ProviderPreset, 5> kProviderPresets{{
    {"llama.cpp server", "llama.cpp server", "http://127.0.0.1:8080/v1"},
    {"Ollama", "Ollama", "http://127.0.0.1:11434/v1"},
    {"LM Studio", "LM Studio", "http://127.0.0.1:1234/v1"},
    {"vLLM", "vLLM", "http://127.0.0.1:8000/v1"},
    {"Other OpenAI-compatible server", "", "https://"},
}};
// The presets that name a server on this computer (all but the blank one).
inline constexpr std::size_t kLocalServerPresets = 4;

// The providers of `ai_services.custom_providers`, in file order; entries that are not tables
// are left out. Addresses are not checked here (see llm/provider_address.h).
std::vector<CustomProvider> read_custom_providers(const SettingsReader& settings);

// The provider with this id (compared without regard to ASCII case), enabled or not.
std::optional<CustomProvider> find_custom_provider(const SettingsReader& settings,
                                                   std::string_view id);

// A new id for a provider named `name`: its letters and digits in lower case joined by "-"
// ("LM Studio" gives "lm-studio"; "provider" when nothing is left), with "-2", "-3", ... added
// when `taken` already has it.
std::string new_custom_provider_id(std::string_view name, const std::vector<std::string>& taken);

// The providers as the `ai_services.custom_providers` table (an empty key is left out).
Value custom_providers_table(const std::vector<CustomProvider>& providers);

// `network.proxy`, trimmed: "system" when absent or empty.
std::string read_proxy_setting(const SettingsReader& settings);

// Why `proxy` is not a proxy setting the chat client can use; nothing when it is ("system",
// "none", or an http, https, socks4, socks4a, socks5 or socks5h address with a host).
std::optional<std::string> proxy_setting_problem(std::string_view proxy);

}  // namespace dorvella
