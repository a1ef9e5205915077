#pragma once

// Connection tests of chat models: a registered model or a provider's first model, and a
// provider key before it is saved. A test sends one short user message; any non-empty answer
// passes. Tests block the calling thread until the model answers or the call times out.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/ai/llm/chat_model.h"

namespace dorvella {

class Logger;
class ModelManager;

// Provider id (lower case) -> the provider's own endpoint address.
using ProviderAddressTable = std::vector<std::pair<std::string, std::string>>;

// The providers' public endpoints (PROVIDER_URLS of the credential resolution).
ProviderAddressTable official_provider_addresses();

class ConnectionTester {
public:
    // `model_manager` must outlive this object. `provider_addresses` are the endpoints a key
    // test goes to.
    explicit ConnectionTester(
        const ModelManager& model_manager,
        ProviderAddressTable provider_addresses = official_provider_addresses());

    // One user message: "Say 'OK' to test connection".
    llm::ChatMessages create_test_messages() const;

    bool test_model_response(const llm::ChatModelPtr& model, const std::string& test_name) const;

    // A model id of the registry is tested directly; anything else is taken as a provider and
    // its first model of the table is tested with whatever credentials it was registered with.
    bool test_connection(const std::string& model_or_provider) const;

    // Tests `api_key` against the provider's own endpoint (never the gateway) with a temporary
    // instance of the provider's first model; nothing is registered or saved.
    bool test_provider_with_key(const std::string& provider, const std::string& api_key) const;

private:
    std::optional<std::string> _official_address(std::string_view provider) const;

    Logger& logger_;
    const ModelManager& model_manager_;
    ProviderAddressTable provider_addresses_;
};

}  // namespace dorvella
