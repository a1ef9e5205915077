#pragma once

// One blocking HTTP request (POST or GET) over libcurl. TLS certificates and host names are
// verified, redirects are not followed (the Authorization header never travels to another host),
// only http and https are spoken, and nothing is retried by this code.
//
// Connections are kept alive between calls: each calling thread has one transfer handle of its
// own, reused for every call on that thread, so a call to a host reached before goes out on the
// open connection (and a new TLS connection can resume the earlier TLS session) instead of
// paying the TCP and TLS handshakes again. Every option is set afresh on each call, and a
// connection is reused only for the same host, port and TLS settings. A connection the server
// has closed in the meantime is noticed by libcurl and replaced by a new one without failing
// the call. Calls may run on any number of threads at once; the handles are never shared.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

struct HttpRequest {
    // "POST" (with `body`) or "GET".
    std::string method = "POST";
    std::string url;
    // Complete header lines ("Content-Type: application/json"). They never appear in errors.
    std::vector<std::string> headers;
    std::string body;
    // When set and the server answers with a status below 400 and the content type
    // "text/event-stream", the body is handed to this function piece by piece as it arrives
    // instead of being collected; returning false ends the transfer at once (the consumer has
    // read an error and keeps it). The size limit holds for the bytes handed over.
    std::function<bool(std::string_view)> on_stream_data;
};

struct HttpResult {
    long status = 0;
    std::string body;  // empty when the body was streamed
    // The body went to on_stream_data.
    bool streamed = false;
    // on_stream_data returned false, which ended the transfer.
    bool stopped_by_consumer = false;
};

// Sends the request and returns whatever status and body came back. Throws ChatClientError
// (Transport or Timeout) when no complete answer arrived, the answer was larger than
// options.max_response_bytes, or the call took longer than options.total_timeout (for a
// streamed body, the stall time-out applies between two pieces). A cancelled call ends the
// transfer within a few milliseconds, also in the middle of a streamed body, and throws
// Cancelled. Error texts name the address without any user name or password in it.
HttpResult http_post(const HttpRequest& request, const ChatClientOptions& options);

// The proxy libcurl is told to use for `url` under `proxy_setting` (see
// ChatClientOptions::proxy): nothing to leave it to the system's environment, "" for a direct
// connection, or the address.
std::optional<std::string> proxy_for(std::string_view url, std::string_view proxy_setting);

}  // namespace dorvella::llm
