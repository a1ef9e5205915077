#pragma once

// One blocking HTTP POST over libcurl. Each call uses its own easy handle, so calls may run on
// any thread at the same time. TLS certificates and host names are verified, redirects are not
// followed (the Authorization header never travels to another host), only http and https are
// spoken, and nothing is retried.

#include <string>
#include <vector>

#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

struct HttpRequest {
    std::string url;
    // Complete header lines ("Content-Type: application/json"). They never appear in errors.
    std::vector<std::string> headers;
    std::string body;
};

struct HttpResult {
    long status = 0;
    std::string body;
};

// Sends the request and returns whatever status and body came back. Throws ChatClientError
// (Transport or Timeout) when no complete answer arrived.
HttpResult http_post(const HttpRequest& request, const ChatClientOptions& options);

}  // namespace dorvella::llm
