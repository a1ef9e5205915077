/*
 * Sends chat messages to a chat-completions endpoint over HTTP and returns the answer, either
 * whole or while reporting it as it grows. The constructor rejects unusable values and fixes the
 * endpoint; after that, calls only read the members. Both public calls end in _call, which builds
 * the request and then reads the reply by the form it arrived in: a live event stream, events
 * delivered as one body, or a single JSON document.
 */
#include "services/ai/llm/chat_model.h"

#include <algorithm>
#include <exception>

#include "services/ai/llm/chat_completions.h"
#include "services/ai/llm/chat_stream.h"
#include "services/ai/llm/http_transport.h"

namespace dorvella::llm {

namespace {

// The cast matters where char is signed: bytes of 0x80 and above would be negative there and be
// refused as control characters. Tab (0x09) is refused too.
bool is_header_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A body that starts with an event-stream field or comment rather than JSON.
bool looks_like_event_stream(std::string_view body) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return false;
    }
    body.remove_prefix(start);
    return body.starts_with("data:") || body.starts_with(":") || body.starts_with("event:");
}

}  // namespace

OpenAICompatibleChatModel::OpenAICompatibleChatModel(std::string model_id, std::string api_key,
                                                     std::string base_url,
                                                     ChatClientOptions options)
    : model_id_(std::move(model_id)),
      api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      options_(options) {
    // The checks read the members because the parameters have already been moved from.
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
    // User info in the base address stays part of the endpoint used for requests; _call strips it
    // for error texts.
    endpoint_ = chat_completions_url(base_url_);
}

ChatResponse OpenAICompatibleChatModel::invoke(const ChatMessages& messages,
                                               const ChatParameters& parameters) const {
    return _call(messages, parameters, nullptr);
}

ChatResponse OpenAICompatibleChatModel::stream(const ChatMessages& messages,
                                               const ChatParameters& parameters,
                                               const PartialAnswer& on_partial) const {
    return _call(messages, parameters, &on_partial);
}

ChatResponse OpenAICompatibleChatModel::_call(const ChatMessages& messages,
                                              const ChatParameters& parameters,
                                              const PartialAnswer* on_partial) const {
    // The pointer alone selects the mode. A caller of stream() may pass an empty function: the
    // request is still streamed, and each report below therefore tests *on_partial first.
    const bool streaming = on_partial != nullptr;
    const std::string shown_url = url_without_credentials(endpoint_);
    HttpRequest request;
    request.url = endpoint_;
    // In libcurl's header syntax a name with nothing after the colon removes that header, so the
    // body is sent without waiting for a "100 Continue".
    request.headers = {
        "Content-Type: application/json",
        streaming ? "Accept: text/event-stream, application/json" : "Accept: application/json",
        "Expect:"};
    // A server without keys (a model server on this computer) gets no Authorization header.
    if (!api_key_.empty()) {
        request.headers.push_back("Authorization: Bearer " + api_key_);
    }
    request.body = build_chat_request_body(model_id_, messages, parameters, streaming);
    if (!streaming) {
        const HttpResult result = http_post(request, options_);
        return parse_chat_completion(result.status, result.body, shown_url, api_key_);
    }
    ChatStreamReader reader(shown_url, api_key_);
    // An error read from the stream ends the transfer; it is raised here, off libcurl's stack.
    std::exception_ptr failure;
    request.on_stream_data = [&](std::string_view bytes) {
        try {
            // feed must stay the left operand: the bytes have to be read even when there is no
            // function to report to.
            if (reader.feed(bytes) && *on_partial) {
                (*on_partial)(reader.content());
            }
            return true;
        } catch (...) {
            // Catches what on_partial throws as well as the reader's own errors; returning false
            // asks the transport to stop.
            failure = std::current_exception();
            return false;
        }
    };
    const HttpResult result = http_post(request, options_);
    // Looked at before the result, so the first error reaches the caller with its original type
    // instead of a half-read stream being taken for an answer.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!result.streamed && result.status < 400 && looks_like_event_stream(result.body)) {
        // Events under another content type (a proxy that relabels them): read all at once.
        reader.feed(result.body);
        // Comes before the report, so a withheld or chunkless answer throws without any of its
        // text reaching on_partial.
        reader.finish();
        if (*on_partial && !reader.content().empty()) {
            (*on_partial)(reader.content());
        }
        return reader.response();
    }
    if (!result.streamed) {
        // One whole body (a server that does not stream, or an error status).
        ChatResponse response =
            parse_chat_completion(result.status, result.body, shown_url, api_key_);
        if (*on_partial && !response.content.empty()) {
            (*on_partial)(response.content);
        }
        return response;
    }
    // Must run before response(): it reads what the parser still holds and makes the final checks
    // on the stream as a whole.
    reader.finish();
    return reader.response();
}

}  // namespace dorvella::llm
