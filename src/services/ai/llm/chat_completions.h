#pragma once

// The chat-completions wire format, free of any transport: the endpoint address, the request
// body and the reading of an answer. A streaming call can reuse the same pieces beside the
// blocking one; only the reading of the answer differs.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

// `{base}/chat/completions`; trailing slashes of the base address are dropped so that
// "https://host/v1/" does not give "https://host/v1//chat/completions".
std::string chat_completions_url(std::string_view base_url);

// `{"model": ..., "messages": [{"role": ..., "content": ...}, ...]}` as compact JSON, followed
// by "temperature" and "max_tokens" when `parameters` sets them, and `"stream": true` for a
// streamed answer. Bytes that are not valid UTF-8 are replaced by U+FFFD rather than failing the
// call.
std::string build_chat_request_body(std::string_view model_id, const ChatMessages& messages,
                                    const ChatParameters& parameters = {}, bool stream = false);

// Reads the server's answer and its `choices[0].finish_reason`. Status 400 or above, a body that
// is not JSON, no `choices`, a finish reason "content_filter" (the answer was withheld, whatever
// text came with it), or a `choices[0].message.content` that is not a string throw
// ChatClientError. `url` names the
// endpoint in the error text; any occurrence of `api_key` in the server's text is masked.
ChatResponse parse_chat_completion(long http_status, std::string_view body, std::string_view url,
                                   std::string_view api_key);

// The error of an answer the provider's content filter withheld (finish reason
// "content_filter").
ChatClientError content_filtered_error(std::string_view url);

// `url` without the user name and password of its authority ("https://u:p@host/v1" gives
// "https://host/v1"), for error texts and logs; other addresses come back unchanged.
std::string url_without_credentials(std::string_view url);

// The user name and password part of `url` ("u:p" of "https://u:p@host/v1"); empty when there
// is none.
std::string_view url_credentials(std::string_view url);

// `text` with every occurrence of `secret` replaced by "[redacted]" (unchanged for an empty
// secret).
std::string redact_secret(std::string text, std::string_view secret);

// The server's own explanation of an error in `body` (`{"error": {"message": "..."}}`,
// `{"error": "..."}` or `{"message": "..."}`), ready for error texts and logs: `secret` masked and
// cut to 500 bytes at a character boundary. Empty when the body carries none.
std::string server_error_text(const nlohmann::ordered_json& body, std::string_view secret);

}  // namespace dorvella::llm
