/*
 * Converts the provider and status enums to their texts and back, and answers simple questions
 * about the model records. Both directions scan the same table for an enum, so printing and
 * parsing stay in step. The validity checks build on each other: a configuration is usable only
 * when its credentials pass their own check.
 */
#include "core/models/ai_models.h"

#include <algorithm>
#include <array>
#include <utility>

#include "utils/utf8.h"

namespace dorvella {

namespace {

// A provider without a row here would print as empty text and could not be parsed back.
constexpr std::array<std::pair<ModelProvider, std::string_view>, 4> kProviderTexts{{
    {ModelProvider::OPENAI, "openai"},
    {ModelProvider::DEEPSEEK, "deepseek"},
    {ModelProvider::QWEN, "qwen"},
    {ModelProvider::GATEWAY, "gateway"},
}};

constexpr std::array<std::pair<ModelStatus, std::string_view>, 4> kStatusTexts{{
    {ModelStatus::AVAILABLE, "available"},
    {ModelStatus::UNAVAILABLE, "unavailable"},
    {ModelStatus::ERROR, "error"},
    {ModelStatus::TESTING, "testing"},
}};

template <typename Enum, std::size_t N>
std::string_view text_of(const std::array<std::pair<Enum, std::string_view>, N>& table,
                         Enum value) {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) {
            return text;
        }
    }
    return {};
}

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

std::string_view to_text(ModelProvider provider) {
    return text_of(kProviderTexts, provider);
}

std::string_view to_text(ModelStatus status) {
    return text_of(kStatusTexts, status);
}

std::optional<ModelProvider> model_provider_from_text(std::string_view text) {
    return value_of(kProviderTexts, text);
}

std::optional<ModelStatus> model_status_from_text(std::string_view text) {
    return value_of(kStatusTexts, text);
}

bool ProviderCredentials::is_valid() const {
    return api_key && !utf8::is_blank(*api_key);
}

bool ModelConfiguration::is_usable() const {
    // The optional is tested before it is dereferenced, so a model without credentials is simply
    // not usable.
    return model_info.status == ModelStatus::AVAILABLE && credentials && credentials->is_valid();
}

bool AgentConfiguration::supports_model(std::string_view model_id) const {
    // Absence is tested first because calling empty() needs a list to be there.
    if (!model_requirements || model_requirements->empty()) {
        return true;
    }
    return std::find(model_requirements->begin(), model_requirements->end(), model_id) !=
           model_requirements->end();
}

std::string ConnectionTestResult::to_string() const {
    std::string text = success ? "Success" : "Failed";
    text += " - ";
    text += to_text(provider);
    // The timing and error message are left out of the text, so a caller that wants them must read
    // the fields.
    if (model_id && !model_id->empty()) {
        text += "/";
        text += *model_id;
    }
    return text;
}

}  // namespace dorvella
