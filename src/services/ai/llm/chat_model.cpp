#include "services/ai/llm/chat_model.h"

#include <algorithm>

#include "services/ai/llm/chat_completions.h"
#include "services/ai/llm/http_transport.h"

namespace dorvella::llm {

namespace {

bool is_header_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

OpenAICompatibleChatModel::OpenAICompatibleChatModel(std::string model_id, std::string api_key,
                                                     std::string base_url,
                                                     ChatClientOptions options)
    : model_id_(std::move(model_id)),
      api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      options_(options) {
    if (model_id_.empty()) {
        throw ChatClientError(ChatErrorKind::InvalidRequest, "Model id is empty");
    }
    if (base_url_.empty()) {
        throw ChatClientError(ChatErrorKind::InvalidRequest, "Base address is empty");
    }
    if (!is_header_safe(api_key_)) {
        throw ChatClientError(ChatErrorKind::InvalidRequest,
                              "API key contains line breaks or control characters");
    }
    endpoint_ = chat_completions_url(base_url_);
}

ChatResponse OpenAICompatibleChatModel::invoke(const ChatMessages& messages,
                                               const ChatParameters& parameters) const {
    HttpRequest request;
    request.url = endpoint_;
    request.headers = {"Content-Type: application/json", "Accept: application/json",
                       "Expect:", "Authorization: Bearer " + api_key_};
    request.body = build_chat_request_body(model_id_, messages, parameters);
    const HttpResult result = http_post(request, options_);
    return parse_chat_completion(result.status, result.body, url_without_credentials(endpoint_),
                                 api_key_);
}

}  // namespace dorvella::llm
