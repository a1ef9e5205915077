#pragma once

// A local OpenAI-compatible chat-completions server for tests and benchmarks.
//
// It listens on 127.0.0.1 on a random free port, records every request (method, path, headers,
// body) and answers as scripted: queued replies are used first, one per request, then the
// handler if one is set, then the default reply (a fixed text answer). Each connection is
// served on its own thread, so a hanging reply does not hold up other requests.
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
};

// One scripted answer.
struct ChatReply {
    enum class Kind {
        Completion,  // 200 with a chat completion whose message content is `content`
        Raw,         // the given status and body as they are
        Hang,        // never answers; the connection stays open until the client gives up
        Drop,        // closes the connection without any answer
    };

    Kind kind = Kind::Completion;
    nlohmann::ordered_json content = "OK";  // may be any JSON value, e.g. null or a number
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // waited before answering

    // A completion with this text as content.
    static ChatReply text(std::string text);
    // A completion with any JSON value as content (null, a number, an array ...).
    static ChatReply content_value(nlohmann::ordered_json value);
    // Status with `{"error": {"message": ..., "type": "test_error"}}`.
    static ChatReply http_error(int status, std::string message);
    // Any status and body.
    static ChatReply raw(int status, std::string body,
                         std::string content_type = "application/json");
    static ChatReply hang();
    static ChatReply drop();

    // The same reply, sent after waiting `ms`.
    ChatReply after(std::chrono::milliseconds ms) const;
};

class ChatTestServer {
public:
    using Handler = std::function<ChatReply(const RecordedRequest&)>;

    // Starts listening at once. Throws std::runtime_error when no socket can be opened.
    ChatTestServer();
    ~ChatTestServer();

    ChatTestServer(const ChatTestServer&) = delete;
    ChatTestServer& operator=(const ChatTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string base_url() const;

    void enqueue(ChatReply reply);
    void set_handler(Handler handler);
    void set_default_reply(ChatReply reply);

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

    void accept_loop();
    void serve(int fd);
    ChatReply next_reply(const RecordedRequest& request);
    // Waits for `ms` unless the server stops or the peer closes first; false if interrupted.
    bool wait_interruptible(int fd, std::chrono::milliseconds ms) const;
    void reap_finished_workers();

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

    std::mutex workers_mutex_;
    std::list<Worker> workers_;
};

}  // namespace dorvella::testing
