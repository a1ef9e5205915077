#pragma once

// Reads a streamed chat completion: the Server-Sent Events of a `"stream": true` request, each
// carrying a JSON chunk whose `choices[0].delta.content` continues the answer, until the data
// "[DONE]". Comments and keep-alive lines are skipped; chunks without content (the role, usage)
// add nothing; the last `choices[0].finish_reason` given is kept. An event with an `error`
// object, or one that is not JSON, fails the call with ChatClientError, and so does, at the end,
// a finish reason "content_filter".

#include <string>
#include <string_view>
#include <vector>

#include "services/ai/llm/chat_types.h"
#include "services/ai/llm/sse_parser.h"

namespace dorvella::llm {

class ChatStreamReader {
public:
    // `url` names the endpoint in error texts; any occurrence of `api_key` in the server's text
    // is masked.
    ChatStreamReader(std::string url, std::string api_key);

    // Reads more of the body. True when the answer grew. Throws ChatClientError for an error
    // event or an event that cannot be read; after "[DONE]" further bytes are ignored.
    bool feed(std::string_view bytes);
    // The end of the body. Throws ChatClientError when it carried no chunk of an answer at all,
    // or when the content filter withheld the answer.
    void finish();

    // The answer so far.
    const std::string& content() const { return content_; }
    // Why the model stopped, as the stream said; empty when it did not say.
    const std::string& finish_reason() const { return finish_reason_; }
    // The answer with its finish reason.
    ChatResponse response() const { return {content_, finish_reason_}; }
    bool done() const { return done_; }

private:
    bool _events(std::vector<SseEvent>& events);
    bool _event(const SseEvent& event);

    std::string url_;
    std::string api_key_;
    SseParser parser_;
    std::string content_;
    std::string finish_reason_;
    bool done_ = false;
    bool saw_chunk_ = false;
};

}  // namespace dorvella::llm
