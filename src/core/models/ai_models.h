#pragma once

// Framework-free records that describe chat models. The AI services keep their own tables as
// plain maps; these records are what the facade hands out when it lists models.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace dorvella {

enum class ModelProvider { OPENAI, DEEPSEEK, QWEN, GATEWAY };

enum class ModelStatus { AVAILABLE, UNAVAILABLE, ERROR, TESTING };

// The provider whose text ("openai", "deepseek", "qwen", "gateway") is exactly `text`, or
// nothing.
std::optional<ModelProvider> model_provider_from_text(std::string_view text);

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

}  // namespace dorvella
