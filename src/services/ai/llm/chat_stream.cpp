/*
 * Builds one answer out of a chunked event stream. Bytes go through feed into the SSE parser, each
 * finished event goes through _event, and that adds text to the answer, notes the finish reason or
 * throws. The caller feeds until the body ends, then calls finish once before taking the response,
 * since some failures can be judged only at the end.
 */
#include "services/ai/llm/chat_stream.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/ai/llm/chat_completions.h"

namespace dorvella::llm {

using nlohmann::ordered_json;

ChatStreamReader::ChatStreamReader(std::string url, std::string api_key)
    : url_(std::move(url)), api_key_(std::move(api_key)) {}

bool ChatStreamReader::feed(std::string_view bytes) {
    if (done_) {
        return false;
    }
    std::vector<SseEvent> events;
    parser_.feed(bytes, events);
    return _events(events);
}

void ChatStreamReader::finish() {
    // Without a "[DONE]" the parser may still hold a last event, so it is flushed and read before
    // the checks below.
    if (!done_) {
        std::vector<SseEvent> events;
        parser_.finish(events);
        _events(events);
    }
    if (!saw_chunk_) {
        throw ChatClientError(ChatErrorKind::InvalidResponse,
                              fmt::format("Stream from {} has no choices", url_), 200);
    }
    if (finish_reason_ == "content_filter") {
        throw content_filtered_error(url_);
    }
}

bool ChatStreamReader::_events(std::vector<SseEvent>& events) {
    bool grew = false;
    for (const SseEvent& event : events) {
        if (done_) {
            break;
        }
        // _event must be called on the left of `||`; the other way round, events after the first
        // growth would be skipped and their text lost.
        grew = _event(event) || grew;
    }
    return grew;
}

bool ChatStreamReader::_event(const SseEvent& event) {
    // Compared before parsing because "[DONE]" is not valid JSON and would otherwise fail the
    // stream.
    if (event.data == "[DONE]") {
        done_ = true;
        return false;
    }
    const ordered_json json = ordered_json::parse(event.data, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) {
        throw ChatClientError(
            ChatErrorKind::InvalidResponse,
            fmt::format("Stream from {} has an event that is not a JSON object", url_), 200);
    }
    // A chunk with `"error": null` is an ordinary one and is read on.
    if (auto error = json.find("error"); error != json.end() && !error->is_null()) {
        std::string detail = server_error_text(json, api_key_);
        if (detail.empty()) {
            detail = "unknown error";
        }
        throw ChatClientError(ChatErrorKind::StreamError,
                              fmt::format("Stream from {} failed: {}", url_, detail), 200, detail);
    }
    if (event.event == "error") {
        throw ChatClientError(ChatErrorKind::StreamError,
                              fmt::format("Stream from {} failed: unknown error", url_), 200,
                              "unknown error");
    }
    auto choices = json.find("choices");
    if (choices == json.end() || !choices->is_array()) {
        return false;  // e.g. a usage-only chunk
    }
    // Set before the array's contents are examined, so even `{"choices": []}` counts as a chunk
    // when finish checks for one.
    saw_chunk_ = true;
    if (choices->empty() || !(*choices)[0].is_object()) {
        return false;
    }
    const ordered_json& choice = (*choices)[0];
    // Read before the delta, because a closing chunk may give a reason with no text. A null reason
    // leaves an earlier one in place.
    if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string()) {
        finish_reason_ = reason->get<std::string>();
    }
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) {
        return false;
    }
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) {
        return false;
    }
    const std::string& piece = content->get_ref<const std::string&>();
    if (piece.empty()) {
        return false;
    }
    // Pieces are joined exactly as sent: "Hel" followed by "lo, you" gives "Hello, you".
    content_ += piece;
    return true;
}

}  // namespace dorvella::llm
