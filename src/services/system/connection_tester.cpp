#include "services/system/connection_tester.h"

#include <fmt/format.h>

#include <algorithm>

#include "services/ai/model_manager.h"
#include "services/auth/credential_manager.h"
#include "utils/ascii.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;

}  // namespace

// Copies id and address into strings owned by the table, in the order of PROVIDER_URLS. The ids
// are not lowered here, and _official_address() compares them with a lowered name, so they have to
// be lower case already.
ProviderAddressTable official_provider_addresses() {
    ProviderAddressTable table;
    for (const ProviderUrl& provider : PROVIDER_URLS) {
        table.emplace_back(std::string(provider.id), std::string(provider.base_url));
    }
    return table;
}

ConnectionTester::ConnectionTester(const ModelManager& model_manager,
                                   ProviderAddressTable provider_addresses)
    : logger_(setup_logger("connection_tester", kCategory)),
      model_manager_(model_manager),
      provider_addresses_(std::move(provider_addresses)) {}

llm::ChatMessages ConnectionTester::create_test_messages() const {
    return {{"user", "Say 'OK' to test connection"}};
}

bool ConnectionTester::test_model_response(const llm::ChatModelPtr& model,
                                           const std::string& test_name) const {
    try {
        if (!model) {
            // Thrown to the handler below, so a null model is logged like a failed call and gives
            // false instead of reaching the caller.
            throw std::invalid_argument("no model instance");
        }
        const llm::ChatResponse response = model->invoke(create_test_messages());
        // The text itself is not compared with "OK": an answer of "Hello" passes as well, and only
        // an empty one fails.
        if (!response.content.empty()) {
            log_info(logger_, fmt::format("Connection test successful for {}", test_name),
                     kCategory);
            return true;
        }
        log_error(logger_, fmt::format("Connection test failed for {}", test_name), kCategory);
        return false;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Connection test error for {}: {}", test_name, e.what()),
                  kCategory, {}, e);
        return false;
    }
}

bool ConnectionTester::test_connection(const std::string& model_or_provider) const {
    try {
        // Kept in a local for the whole test, because the iterators returned by find point into
        // it.
        const ModelRegistry registry = model_manager_.models();
        const auto find = [&](std::string_view id) {
            return std::find_if(registry.begin(), registry.end(),
                                [&](const auto& item) { return item.first == id; });
        };
        // Model ids are tried first, so a name that is both a model id and a provider is tested as
        // the model.
        if (auto it = find(model_or_provider); it != registry.end()) {
            return test_model_response(it->second, model_or_provider);
        }
        const std::vector<std::string> provider_models =
            model_manager_.find_provider_models(model_or_provider);
        if (provider_models.empty()) {
            log_error(logger_, fmt::format("No models found for provider: {}", model_or_provider),
                      kCategory);
            return false;
        }
        const std::string& test_model_id = provider_models.front();
        auto it = find(test_model_id);
        // A provider can list a model that has no instance in the registry; that is reported
        // separately from a provider without models.
        if (it == registry.end()) {
            log_error(logger_,
                      fmt::format("Model {} not initialized for provider {}", test_model_id,
                                  model_or_provider),
                      kCategory);
            return false;
        }
        log_info(
            logger_,
            fmt::format("Testing provider {} using model {}", model_or_provider, test_model_id),
            kCategory);
        return test_model_response(it->second, model_or_provider);
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Connection test error for {}: {}", model_or_provider, e.what()),
                  kCategory, {}, e);
        return false;
    }
}

std::optional<std::string> ConnectionTester::_official_address(std::string_view provider) const {
    const std::string id = ascii_lower(provider);
    for (const auto& [name, address] : provider_addresses_) {
        if (name == id) {
            return address;
        }
    }
    return std::nullopt;
}

bool ConnectionTester::test_provider_with_key(const std::string& provider,
                                              const std::string& api_key) const {
    try {
        const std::vector<std::string> provider_models =
            model_manager_.find_provider_models(provider);
        if (provider_models.empty()) {
            log_error(logger_, fmt::format("No models found for provider: {}", provider),
                      kCategory);
            return false;
        }
        const std::optional<std::string> base_url = _official_address(provider);
        if (!base_url) {
            log_error(logger_, fmt::format("No official URL found for provider: {}", provider),
                      kCategory);
            return false;
        }
        log_info(logger_, fmt::format("Testing {} with official URL: {}", provider, *base_url),
                 kCategory);
        const std::string& model_id = provider_models.front();
        const ValueMap table = model_manager_.available_models();
        const Value* entry = table.find(model_id);
        const ValueMap* info = entry != nullptr ? entry->as_map() : nullptr;
        const llm::ChatModelPtr instance = model_manager_._create_model_instance(
            model_id, info != nullptr ? *info : ValueMap{}, provider, *base_url, api_key);
        if (!instance) {
            log_error(logger_, fmt::format("Failed to create test model instance for {}", provider),
                      kCategory);
            return false;
        }
        return test_model_response(instance, fmt::format("{} with provided API key", provider));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Connection test error for {}: {}", provider, e.what()),
                  kCategory, {}, e);
        return false;
    }
}

}  // namespace dorvella
