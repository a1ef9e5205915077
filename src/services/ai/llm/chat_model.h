#pragma once

// Chat-model objects: a model id, an API key and a base address, answering an ordered list of
// role-tagged messages through the chat-completions endpoint.
//
// An instance holds only immutable values, so one instance may serve several threads at once.
// Connections are kept open between calls, one set per calling thread (see http_transport.h).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

// Told the whole answer so far each time a streamed answer grows.
using PartialAnswer = std::function<void(const std::string& so_far)>;

class ChatModel {
public:
    virtual ~ChatModel() = default;

    // Sends the messages (with the sampling values that `parameters` sets) and waits for the
    // answer. Throws ChatClientError on any failure.
    virtual ChatResponse invoke(const ChatMessages& messages,
                                const ChatParameters& parameters = {}) const = 0;

    // The same call with the answer streamed: `on_partial` runs on the calling thread each
    // time the answer grows, and the whole answer is returned at the end. A server that answers
    // with one whole body instead gives that body's answer (reported once). Throws
    // ChatClientError on any failure, also one that breaks a stream off; the parts reported
    // before are then not an answer.
    virtual ChatResponse stream(const ChatMessages& messages, const ChatParameters& parameters,
                                const PartialAnswer& on_partial) const = 0;

    virtual const std::string& model_id() const = 0;
    virtual const std::string& base_url() const = 0;
    // "deepseek" or "openai_compatible".
    virtual std::string_view kind() const = 0;
};

using ChatModelPtr = std::shared_ptr<const ChatModel>;

// Any OpenAI-compatible endpoint: `POST {base}/chat/completions` with
// `Authorization: Bearer {key}`, or without that header when the key is empty.
class OpenAICompatibleChatModel : public ChatModel {
public:
    // Throws ChatClientError (InvalidRequest) for an empty model id or base address, or a key
    // that could not travel in a header (line breaks or other control characters).
    OpenAICompatibleChatModel(std::string model_id, std::string api_key, std::string base_url,
                              ChatClientOptions options = {});

    ChatResponse invoke(const ChatMessages& messages,
                        const ChatParameters& parameters = {}) const override;
    // Asks for `"stream": true` and reads the Server-Sent Events as they arrive.
    ChatResponse stream(const ChatMessages& messages, const ChatParameters& parameters,
                        const PartialAnswer& on_partial) const override;

    const std::string& model_id() const override { return model_id_; }
    const std::string& base_url() const override { return base_url_; }
    std::string_view kind() const override { return "openai_compatible"; }
    const ChatClientOptions& options() const { return options_; }

private:
    ChatResponse _call(const ChatMessages& messages, const ChatParameters& parameters,
                       const PartialAnswer* on_partial) const;

    std::string model_id_;
    std::string api_key_;
    std::string base_url_;
    std::string endpoint_;
    ChatClientOptions options_;
};

// DeepSeek's models. DeepSeek speaks the same wire format; the kind is kept apart so that
// DeepSeek-specific options can be added here.
class DeepSeekChatModel : public OpenAICompatibleChatModel {
public:
    using OpenAICompatibleChatModel::OpenAICompatibleChatModel;
    std::string_view kind() const override { return "deepseek"; }
};

}  // namespace dorvella::llm
