#pragma once

// A chat completions server on 127.0.0.1 for the Windows program run, on Winsock: every request
// is answered with "Translated: " followed by the last message's text, streamed as
// Server-Sent Events in two pieces when the request asks for a stream, else as one JSON body.
// One connection per request (the answer closes it). It records what each request carried.

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvella::testing {

struct ChatRequest {
    std::string path;
    std::string authorization;  // the Authorization header's value
    std::string user_text;      // the last message's content
    bool stream = false;
    bool answered = false;  // the whole answer was sent
};

class LocalChatServer {
public:
    LocalChatServer();
    ~LocalChatServer();
    LocalChatServer(const LocalChatServer&) = delete;
    LocalChatServer& operator=(const LocalChatServer&) = delete;

    bool listening() const { return listener_ != INVALID_SOCKET; }
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<ChatRequest> requests() const;

    static std::string answer_to(const std::string& text) { return "Translated: " + text; }

private:
    void serve();
    void handle(SOCKET connection);

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ChatRequest> requests_;
    std::thread thread_;
};

}  // namespace dorvella::testing
