/*
 * Turns chat messages into a request body and a server's reply into a ChatResponse or a
 * ChatClientError, without doing any network work. On the way out come the endpoint address and
 * the JSON body. On the way back parse_chat_completion checks the status first, then the JSON
 * shape, the finish reason and finally the text. Server explanations pass through
 * server_error_text, which finds, masks and shortens them before they enter an error. The
 * functions share no state, so each can be called alone.
 */
#include "services/ai/llm/chat_completions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace dorvella::llm {

namespace {

using nlohmann::ordered_json;

// Server texts end up in log lines; a huge error body must not become a huge line.
constexpr std::size_t MAX_SERVER_TEXT_BYTES = 500;

// The limit applies before the dots are added, so a shortened text can reach 503 bytes. If a
// three-byte character occupies bytes 499 to 501, text[500] is a continuation byte, the cut moves
// back to 499 and the whole character is dropped.
std::string shorten(std::string text) {
    if (text.size() <= MAX_SERVER_TEXT_BYTES) {
        return text;
    }
    std::size_t cut = MAX_SERVER_TEXT_BYTES;
    // Step back to the start of a UTF-8 sequence so no code point is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    text += "...";
    return text;
}

// The server's own explanation of an error status, when the body carries one: either
// `{"error": {"message": "..."}}`, `{"error": "..."}` or `{"message": "..."}`.
std::string server_error_message(const ordered_json& body) {
    if (!body.is_object()) {
        return {};
    }
    if (auto err = body.find("error"); err != body.end()) {
        if (err->is_string()) {
            return err->get<std::string>();
        }
        if (err->is_object()) {
            if (auto msg = err->find("message"); msg != err->end() && msg->is_string()) {
                return msg->get<std::string>();
            }
        }
    }
    // Also reached when "error" exists but yields no string, so `{"error": {"code": 1}, "message":
    // "busy"}` gives "busy".
    if (auto msg = body.find("message"); msg != body.end() && msg->is_string()) {
        return msg->get<std::string>();
    }
    return {};
}

}  // namespace

std::string chat_completions_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.remove_suffix(1);
    }
    return fmt::format("{}/chat/completions", base_url);
}

std::string build_chat_request_body(std::string_view model_id, const ChatMessages& messages,
                                    const ChatParameters& parameters, bool stream) {
    // ordered_json writes keys in the order they are inserted, so the statements below fix the
    // order of the fields in the body.
    ordered_json body;
    body["model"] = std::string(model_id);
    body["messages"] = ordered_json::array();
    for (const ChatMessage& message : messages) {
        body["messages"].push_back({{"role", message.role}, {"content", message.content}});
    }
    // An unset value is left out entirely rather than sent as null or zero; a temperature
    // explicitly set to 0 is still sent.
    if (parameters.temperature) {
        body["temperature"] = *parameters.temperature;
    }
    if (parameters.max_tokens) {
        body["max_tokens"] = *parameters.max_tokens;
    }
    if (stream) {
        body["stream"] = true;
    }
    // The indent of -1 gives compact output. With the default error handler, dump would throw on
    // invalid UTF-8 in a message.
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// The user-info part of the authority: between "//" and the last "@" before the path, query
// or fragment.
struct UserInfoSpan {
    std::size_t begin = 0;
    std::size_t length = 0;  // without the "@"
    bool found = false;
};

UserInfoSpan find_user_info(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = url.find_first_of("/?#", authority);
    const std::string_view host_part =
        url.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                      : authority_end - authority);
    const std::size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) {
        return {};
    }
    return {authority, at, true};
}

}  // namespace

std::string url_without_credentials(std::string_view url) {
    const UserInfoSpan span = find_user_info(url);
    if (!span.found) {
        return std::string(url);
    }
    std::string out(url.substr(0, span.begin));
    // The extra 1 skips the "@" itself, which the span's length leaves out.
    out.append(url.substr(span.begin + span.length + 1));
    return out;
}

// The result points into the caller's text, so it must not outlive the storage behind `url`.
std::string_view url_credentials(std::string_view url) {
    const UserInfoSpan span = find_user_info(url);
    return span.found ? url.substr(span.begin, span.length) : std::string_view{};
}

std::string redact_secret(std::string text, std::string_view secret) {
    // An empty string is found at every position, so without this return the loop would insert
    // masks forever.
    if (secret.empty()) {
        return text;
    }
    constexpr std::string_view mask = "[redacted]";
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
        text.replace(pos, secret.size(), mask);
        // Continuing behind the mask keeps the inserted text from being searched again; a secret
        // such as "red" would otherwise match inside "[redacted]" without end.
        pos += mask.size();
    }
    return text;
}

std::string server_error_text(const ordered_json& body, std::string_view secret) {
    // Masking has to come before shortening: a cut through the middle of the secret would leave a
    // piece that no longer matches and so stays readable.
    return shorten(redact_secret(server_error_message(body), secret));
}

ChatResponse parse_chat_completion(long http_status, std::string_view body, std::string_view url,
                                   std::string_view api_key) {
    const ordered_json json = ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);

    // Tested before the JSON is judged, so an error status with an HTML or empty body is still
    // reported as HttpStatus, just without a detail.
    if (http_status >= 400) {
        const std::string detail =
            json.is_discarded() ? std::string() : server_error_text(json, api_key);
        if (detail.empty()) {
            throw ChatClientError(ChatErrorKind::HttpStatus,
                                  fmt::format("HTTP {} from {}", http_status, url), http_status);
        }
        throw ChatClientError(ChatErrorKind::HttpStatus,
                              fmt::format("HTTP {} from {}: {}", http_status, url, detail),
                              http_status, detail);
    }
    if (json.is_discarded()) {
        throw ChatClientError(
            ChatErrorKind::InvalidResponse,
            fmt::format("Response from {} is not valid JSON (HTTP {})", url, http_status),
            http_status);
    }
    // The order of these tests matters: operator[] on a const object requires the key to exist,
    // and index 0 below requires a non-empty array.
    if (!json.is_object() || !json.contains("choices") || !json["choices"].is_array() ||
        json["choices"].empty()) {
        throw ChatClientError(ChatErrorKind::InvalidResponse,
                              fmt::format("Response from {} has no choices", url), http_status);
    }
    const ordered_json& choice = json["choices"][0];
    std::string finish_reason;
    if (choice.is_object()) {
        if (auto reason = choice.find("finish_reason");
            reason != choice.end() && reason->is_string()) {
            finish_reason = reason->get<std::string>();
        }
    }
    // Decided before the content is looked at, so a withheld answer with null content is reported
    // as ContentFiltered and not as InvalidResponse.
    if (finish_reason == "content_filter") {
        throw content_filtered_error(url);
    }
    const ordered_json* content = nullptr;
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object()) {
        const ordered_json& message = choice["message"];
        if (auto it = message.find("content"); it != message.end()) {
            content = &*it;
        }
    }
    // The pointer can be set and still refer to a JSON null, hence both tests. An empty string
    // passes and gives an empty answer.
    if (content == nullptr || !content->is_string()) {
        throw ChatClientError(
            ChatErrorKind::InvalidResponse,
            fmt::format("Response from {} has no text content in choices[0].message", url),
            http_status);
    }
    return ChatResponse{content->get<std::string>(), std::move(finish_reason)};
}

ChatClientError content_filtered_error(std::string_view url) {
    // The status is fixed at 200 because this outcome is read from the answer's finish reason, not
    // from an HTTP error; the stream reader throws the same error.
    return ChatClientError(ChatErrorKind::ContentFiltered,
                           fmt::format("Answer from {} withheld by the content filter", url), 200);
}

}  // namespace dorvella::llm
