#include "services/ai/provider_settings.h"

#include <algorithm>

#include "config/settings_reader.h"
#include "services/ai/settings_lookup.h"
#include "services/ai/text_utils.h"
#include "utils/ascii.h"
#include "utils/uri.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

std::string text_member(const ValueMap& table, std::string_view member) {
    const Value* value = table.find(member);
    const std::string* text = value == nullptr ? nullptr : value->as_string();
    return text != nullptr ? std::string(utf8::trim(*text)) : std::string();
}

}  // namespace

std::vector<CustomProvider> read_custom_providers(const SettingsReader& settings) {
    std::vector<CustomProvider> providers;
    const std::optional<ValueMap> map = settings.find<keys::CustomProviders>();
    if (!map) {
        return providers;
    }
    for (const auto& [id, value] : *map) {
        const ValueMap* entry = value.as_map();
        if (entry == nullptr || id.empty()) {
            continue;
        }
        CustomProvider provider;
        provider.id = id;
        provider.name = text_member(*entry, "name");
        if (provider.name.empty()) {
            provider.name = id;
        }
        provider.base_url = text_member(*entry, "base_url");
        provider.api_key = text_member(*entry, "api_key");
        // A switch that is not true or false counts as on, as an agent's does.
        if (const Value* enabled = entry->find("enabled"); enabled != nullptr) {
            if (const bool* on = enabled->as_bool()) {
                provider.enabled = *on;
            }
        }
        providers.push_back(std::move(provider));
    }
    return providers;
}

std::optional<CustomProvider> find_custom_provider(const SettingsReader& settings,
                                                   std::string_view id) {
    const std::string wanted = ascii_lower(id);
    for (CustomProvider& provider : read_custom_providers(settings)) {
        if (ascii_lower(provider.id) == wanted) {
            return std::move(provider);
        }
    }
    return std::nullopt;
}

std::string new_custom_provider_id(std::string_view name, const std::vector<std::string>& taken) {
    std::string base;
    bool gap = false;
    for (const char c : ascii_lower(name)) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!word) {
            gap = !base.empty();
            continue;
        }
        if (gap) {
            base += '-';
            gap = false;
        }
        base += c;
    }
    if (base.empty()) {
        base = "provider";
    }
    const auto is_taken = [&](const std::string& id) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& other) { return ascii_lower(other) == id; });
    };
    std::string id = base;
    for (int n = 2; is_taken(id); ++n) {
        id = base + "-" + std::to_string(n);
    }
    return id;
}

Value custom_providers_table(const std::vector<CustomProvider>& providers) {
    ValueMap table;
    for (const CustomProvider& provider : providers) {
        ValueMap entry{{"name", provider.name}, {"base_url", provider.base_url}};
        if (!provider.api_key.empty()) {
            entry.insert_or_assign("api_key", provider.api_key);
        }
        entry.insert_or_assign("enabled", provider.enabled);
        table.insert_or_assign(provider.id, std::move(entry));
    }
    return table;
}

std::string read_proxy_setting(const SettingsReader& settings) {
    const std::optional<std::string> text = settings.find<keys::NetworkProxy>();
    const std::string trimmed = text ? std::string(utf8::trim(*text)) : std::string();
    return trimmed.empty() ? std::string("system") : trimmed;
}

std::optional<std::string> proxy_setting_problem(std::string_view proxy) {
    if (proxy.empty() || proxy == "system" || proxy == "none") {
        return std::nullopt;
    }
    const UriSplit split = split_uri(proxy);
    static const std::vector<std::string> schemes = {"http",    "https",  "socks4",
                                                     "socks4a", "socks5", "socks5h"};
    if (!split.parts || !split.parts->has_authority || split.parts->host.empty() ||
        std::find(schemes.begin(), schemes.end(), split.parts->scheme) == schemes.end()) {
        return std::string(
            "The proxy must be \"system\", \"none\", or an address such as http://host:3128 or "
            "socks5h://host:1080");
    }
    if (const UriPort port = uri_port(*split.parts); !port.error.empty()) {
        return port.error;
    }
    return std::nullopt;
}

}  // namespace dorvella
