#pragma once

// Framework-free records that describe chat models, provider credentials, agents and
// connection tests. The AI services keep their own tables as plain maps; these records are
// what the facade hands out when it lists models.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace dorvella {

enum class ModelProvider { OPENAI, DEEPSEEK, QWEN, GATEWAY };

enum class ModelStatus { AVAILABLE, UNAVAILABLE, ERROR, TESTING };

// "openai", "deepseek", "qwen", "gateway".
std::string_view to_text(ModelProvider provider);
// "available", "unavailable", "error", "testing".
std::string_view to_text(ModelStatus status);

// The value whose text is exactly `text`, or nothing.
std::optional<ModelProvider> model_provider_from_text(std::string_view text);
std::optional<ModelStatus> model_status_from_text(std::string_view text);

struct ModelInfo {
    std::string id{};
    std::string name{};
    ModelProvider provider = ModelProvider::OPENAI;
    std::optional<std::string> description{};
    std::optional<std::int64_t> max_tokens{};
    bool supports_streaming = true;
    std::optional<double> cost_per_token{};
    ModelStatus status = ModelStatus::AVAILABLE;
    ValueMap metadata{};

    bool operator==(const ModelInfo&) const = default;
};

// `api_key` is a secret: nothing in this record prints or logs it.
struct ProviderCredentials {
    ModelProvider provider = ModelProvider::OPENAI;
    std::optional<std::string> api_key{};
    std::optional<std::string> base_url{};
    std::optional<std::string> organization{};
    ValueMap additional_params{};

    // True when a key is present and holds something other than white space.
    bool is_valid() const;

    bool operator==(const ProviderCredentials&) const = default;
};

struct ModelConfiguration {
    ModelInfo model_info{};
    std::optional<ProviderCredentials> credentials{};
    ValueMap custom_settings{};

    // True when the model is available and has valid credentials.
    bool is_usable() const;

    bool operator==(const ModelConfiguration&) const = default;
};

struct AgentConfiguration {
    std::string name{};
    std::string display_name{};
    std::string prompt{};
    bool enabled = true;
    std::optional<std::vector<std::string>> model_requirements{};
    ValueMap settings{};

    // True when there are no requirements (absent or empty list) or the id is among them.
    bool supports_model(std::string_view model_id) const;

    bool operator==(const AgentConfiguration&) const = default;
};

struct ConnectionTestResult {
    ModelProvider provider = ModelProvider::OPENAI;
    std::optional<std::string> model_id{};
    bool success = false;
    std::optional<std::int64_t> response_time_ms{};
    std::optional<std::string> error_message{};
    std::optional<std::string> test_timestamp{};

    // "Success - gateway", "Failed - deepseek/deepseek-chat"; an empty model id prints no slash.
    std::string to_string() const;

    bool operator==(const ConnectionTestResult&) const = default;
};

}  // namespace dorvella
