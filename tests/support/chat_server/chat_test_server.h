#pragma once

// A local OpenAI-compatible chat-completions server for tests and benchmarks.
//
// It listens on 127.0.0.1 on a random free port, records every request (method, path, headers,
// body) and answers as scripted: queued replies are used first, one per request, then the
// handler if one is set, then the default reply (a fixed text answer). Each connection is
// served on its own thread, so a hanging reply does not hold up other requests.
//
// By default it speaks plain HTTP and closes each connection after its answer. With options it
// speaks TLS under a self-signed certificate for 127.0.0.1 made at start (a client trusts it
// through ca_file()) and keeps connections open for further requests; connection_count() tells
// how many connections clients opened.
//
//     ChatTestServer server;
//     server.enqueue(ChatReply::text("Bonjour"));
//     server.enqueue(ChatReply::http_error(401, "Invalid API key"));
//     server.enqueue(ChatReply::hang());
//     ... point the client at server.base_url() ...
//     server.requests()[0].json()["messages"][0]["content"];

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvella::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON; a discarded value when it is not JSON.
    nlohmann::ordered_json json() const;
    // The content of the last message of a chat request (the user's text); empty when the body
    // carries no messages.
    std::string user_text() const;
};

// Lets a test decide when a streamed reply goes on (ChatReply::held_before): the server stops in
// front of one piece until release().
class StreamGate {
public:
    void release() { released_ = true; }
    bool released() const { return released_; }
    // The server has sent every piece before the gate and waits at it.
    bool reached() const { return reached_; }
    void mark_reached() { reached_ = true; }

private:
    std::atomic<bool> released_{false};
    std::atomic<bool> reached_{false};
};

// One scripted answer.
struct ChatReply {
    enum class Kind {
        Completion,  // 200 with a chat completion whose message content is `content`
        Raw,         // the given status and body as they are
        Hang,        // never answers; the connection stays open until the client gives up
        Drop,        // closes the connection without any answer
        Endless,     // 200 and a body without length that never ends
        Drip,        // 200 and a body without length, one byte every `drip_interval`, forever
        Stream,      // 200 "text/event-stream", chunked: `pieces`, one network write each,
                     // `drip_interval` apart
    };

    Kind kind = Kind::Completion;
    nlohmann::ordered_json content = "OK";  // may be any JSON value, e.g. null or a number
    // Completion: `choices[0].finish_reason` ("length": cut off at the token limit,
    // "content_filter": withheld).
    std::string finish_reason = "stop";
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // waited before answering
    std::chrono::milliseconds drip_interval{0};
    std::vector<std::pair<std::string, std::string>> extra_headers;  // sent as given
    std::vector<std::string> pieces;   // Stream: the body's bytes, piece by piece
    std::shared_ptr<StreamGate> gate;  // Stream: waited for before pieces[gate_index]
    std::size_t gate_index = 0;

    // A completion with this text as content.
    static ChatReply text(std::string text);
    // A completion with any JSON value as content (null, a number, an array ...).
    static ChatReply content_value(nlohmann::ordered_json value);
    // A completion with this text that the model stopped for `finish_reason` ("length": cut
    // off at the token limit, "content_filter": withheld by a filter).
    static ChatReply finished(std::string text, std::string finish_reason);
    // Status with `{"error": {"message": ..., "type": "test_error"}}`.
    static ChatReply http_error(int status, std::string message);
    // Any status and body.
    static ChatReply raw(int status, std::string body,
                         std::string content_type = "application/json");
    static ChatReply hang();
    static ChatReply drop();
    static ChatReply endless();
    static ChatReply drip(std::chrono::milliseconds interval);
    // A streamed completion: one event per text piece (`choices[0].delta.content`), after a
    // first event with the role only, then "data: [DONE]"; each event is one network write,
    // `interval` after the one before.
    static ChatReply stream(std::vector<std::string> texts, std::chrono::milliseconds interval);
    // The same stream, its last event before "[DONE]" one without content giving this finish
    // reason.
    static ChatReply stream_finished(std::vector<std::string> texts, std::string finish_reason,
                                     std::chrono::milliseconds interval);
    // A model list in the OpenAI shape: `{"object": "list", "data": [{"id": ...}, ...]}`.
    static ChatReply model_list(const std::vector<std::string>& ids);
    // An event stream of these exact bytes, one network write per piece, `interval` apart.
    static ChatReply sse(std::vector<std::string> raw_pieces, std::chrono::milliseconds interval);
    // The event carrying one text piece of a streamed completion, as stream() sends it.
    static std::string delta_event(const std::string& text);

    // The same reply, sent after waiting `ms`.
    ChatReply after(std::chrono::milliseconds ms) const;
    // The same reply with one more header line.
    ChatReply with_header(std::string name, std::string value) const;
    // The same streamed reply, stopping in front of piece `index` until `gate` is released.
    ChatReply held_before(std::size_t index, std::shared_ptr<StreamGate> gate) const;
};

struct ChatServerOptions {
    // Speak HTTPS under a self-signed certificate for 127.0.0.1 that is made at start.
    bool tls = false;
    // Keep a connection open after an answer for the client's next request.
    bool keep_alive = false;
    // With keep_alive: close a connection, without telling the client, once it has carried
    // this many answers (0: never), as a server does that drops idle or old connections.
    std::size_t requests_per_connection = 0;
    // The port to listen on (a local model server's usual one); 0 for a random free port.
    int port = 0;
};

class ChatTestServer {
public:
    using Handler = std::function<ChatReply(const RecordedRequest&)>;

    // Starts listening at once. Throws std::runtime_error when no socket can be opened or no
    // certificate made.
    explicit ChatTestServer(ChatServerOptions options = {});
    ~ChatTestServer();

    ChatTestServer(const ChatTestServer&) = delete;
    ChatTestServer& operator=(const ChatTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}", or "https://..." with TLS.
    std::string base_url() const;
    // With TLS: a PEM file holding the server's certificate, for the client to trust. Empty
    // without TLS.
    const std::string& ca_file() const { return ca_file_; }
    // Connections accepted so far.
    std::size_t connection_count() const { return connections_.load(); }
    // Streamed replies the client broke off (closed the connection) before their end.
    std::size_t streams_cut() const { return streams_cut_.load(); }

    void enqueue(ChatReply reply);
    void set_handler(Handler handler);
    void set_default_reply(ChatReply reply);
    // The answer to every GET of a path ending in "/models", before queue and handler: the
    // model list of these ids. Without it such a request is answered like any other.
    void set_models(std::vector<std::string> ids);
    // The same with any reply (one that hangs, is not JSON, ...).
    void set_models_reply(ChatReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have been recorded.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear_requests();

    // Closes the listening socket, ends hanging and delayed replies and joins every thread.
    // Called by the destructor.
    void stop();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    struct Connection;
    struct Tls;

    void accept_loop();
    void serve(int fd);
    // Answers one request; false when the connection must end.
    bool answer(Connection& connection, const RecordedRequest& request);
    // Sends a streamed reply, chunked; false when the connection must end.
    bool send_stream(Connection& connection, const ChatReply& reply);
    ChatReply next_reply(const RecordedRequest& request);
    // Waits for `ms` unless the server stops or the peer closes first; false if interrupted.
    bool wait_interruptible(const Connection& connection, std::chrono::milliseconds ms) const;
    void reap_finished_workers();
    // Reads the next request from the connection; nothing when it closed or the server stops.
    std::optional<RecordedRequest> read_request(Connection& connection) const;
    // Some bytes into `out`; false at the end of the stream or when the server stops.
    bool receive(Connection& connection, std::string& out) const;
    bool send_all(Connection& connection, std::string_view data) const;

    ChatServerOptions options_;
    std::unique_ptr<Tls> tls_;
    std::string ca_file_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> streams_cut_{0};
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
    std::deque<ChatReply> queue_;
    Handler handler_;
    ChatReply default_reply_;
    std::optional<ChatReply> models_reply_;

    std::mutex workers_mutex_;
    std::list<Worker> workers_;
};

// An address on 127.0.0.1 where nothing listens, for as long as this object lives: a port
// bound and held without listening, so a connection is refused and no other server (of a test
// running beside this one) can take the port meanwhile. Throws std::runtime_error when no
// socket can be bound.
class RefusingAddress {
public:
    RefusingAddress();
    ~RefusingAddress();

    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;

    // "http://127.0.0.1:{port}"
    std::string base_url() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace dorvella::testing
