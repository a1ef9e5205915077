#include "core/models/ai_models.h"

#include <array>
#include <utility>

namespace dorvella {

namespace {

// A provider without a row here would print as empty text and could not be parsed back.
constexpr std::array<std::pair<ModelProvider, std::string_view>, 4> kProviderTexts{{
    {ModelProvider::OPENAI, "openai"},
    {ModelProvider::DEEPSEEK, "deepseek"},
    {ModelProvider::QWEN, "qwen"},
    {ModelProvider::GATEWAY, "gateway"},
}};

template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& table,
                             std::string_view text) {
    for (const auto& [candidate, candidate_text] : table) {
        // The comparison is exact and case-sensitive, so "OpenAI" matches no row and yields
        // nothing.
        if (candidate_text == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ModelProvider> model_provider_from_text(std::string_view text) {
    return value_of(kProviderTexts, text);
}

}  // namespace dorvella
