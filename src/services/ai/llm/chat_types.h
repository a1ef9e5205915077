#pragma once

// Plain records of the chat-completions client: a role-tagged message, the answer, the
// transport options and the error every failed call ends in.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dorvella::llm {

// One message of a chat: role ("system", "user", "assistant") and its text.
struct ChatMessage {
    std::string role;
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

using ChatMessages = std::vector<ChatMessage>;

// Sampling values of one request; a value left unset is left out of the request body, so the
// endpoint uses its own default.
struct ChatParameters {
    std::optional<double> temperature;
    std::optional<int> max_tokens;

    bool operator==(const ChatParameters&) const = default;
};

// The model's answer: the text of `choices[0].message.content` and why the model stopped
// (`choices[0].finish_reason`: "stop", "length" when the answer hit the token limit, ...; empty
// when the server does not say).
struct ChatResponse {
    std::string content;
    std::string finish_reason;

    // The answer ends where the model ran out of tokens, not where it meant to end.
    bool cut_off() const { return finish_reason == "length"; }
};

// Limits of one HTTP call. The defaults are those of the program; tests shorten them.
struct ChatClientOptions {
    // Longest time to establish the connection (TCP and TLS).
    std::chrono::milliseconds connect_timeout{10'000};
    // A transfer that moves no byte in either direction for this long is aborted.
    std::chrono::milliseconds stall_timeout{60'000};
    // Longest time of a whole call, however steadily the answer trickles in.
    std::chrono::milliseconds total_timeout{5 * 60'000};
    // Largest answer body taken in; a longer one fails the call (16 MiB is far above any chat
    // answer and bounds the memory a misbehaving server can make us use).
    std::size_t max_response_bytes = 16 * 1024 * 1024;
    // A PEM file of certificates to trust instead of the system's store (a local HTTPS test
    // server); empty for the system store. Verification itself always stays on.
    std::string ca_file;
    // The proxy: "" or "system" for the system's settings (the https_proxy, http_proxy and
    // no_proxy environment), "none" for a direct connection, or an address such as
    // "http://host:3128" or "socks5h://host:1080". Addresses on this computer, and plain http
    // (which would show the key to the proxy), always go direct.
    std::string proxy;
};

// Why a call failed.
enum class ChatErrorKind {
    InvalidRequest,   // the request could not be built (bad key, bad address)
    Transport,        // connection refused, dropped, TLS failure, name not resolved, answer too big
    Timeout,          // connect time-out, a transfer without progress, or the overall limit
    HttpStatus,       // the server answered with status 400 or above
    InvalidResponse,  // not JSON, no choices, or content that is not a string
    Cancelled,        // the caller gave the call up (see utils/cancellation.h)
    StreamError,      // a streamed answer broke off with an error event of the server's
    ContentFiltered,  // the provider's content filter withheld the answer
};

// The failure of a chat call. The message is meant for logs: it names the address (without
// any user name or password it carries) and the server's own error text, never the API key.
class ChatClientError : public std::runtime_error {
public:
    ChatClientError(ChatErrorKind kind, const std::string& message, long http_status = 0,
                    std::string server_message = {})
        : std::runtime_error(message),
          kind_(kind),
          http_status_(http_status),
          server_message_(std::move(server_message)) {}

    ChatErrorKind kind() const { return kind_; }
    // The HTTP status when the server answered, else 0.
    long http_status() const { return http_status_; }
    // The server's own error text of an HTTP error answer or an error event (shortened, key
    // masked); may be empty.
    const std::string& server_message() const { return server_message_; }

private:
    ChatErrorKind kind_;
    long http_status_;
    std::string server_message_;
};

}  // namespace dorvella::llm
