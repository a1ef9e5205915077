#pragma once

// A local realtime speech server for tests: a QWebSocketServer on 127.0.0.1 with a random port,
// running on its own thread (so a test may block on a future while the server answers).
//
// It records every connection (request path with query, request headers, text frames) and
// checks what the client sends: the first frame must be `session.update`, byte for byte as
// EXPECTED_SESSION_UPDATE; every frame must be a JSON object with a known `type`; every
// `input_audio_buffer.append` must carry standard Base64 that decodes to exactly 4800 bytes.
// Each breach is recorded as a text in `violations()`.
//
// Answers are scripted: a script runs when a client connects and one when a commit arrives
// (queued commit scripts are used one per commit, then the default commit script). A script is
// a list of actions: send a frame (any text, JSON or not), pause, close with a code.
//
//     RealtimeTestServer server;
//     server.enqueue_commit_script({ServerAction::send_json(transcription_completed("hello"))});
//     ... point the client at server.ws_base_url() ...
//     server.wait_for([&] { return server.connections().size() == 1; }, 5s);

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QThread;
class QWebSocket;
class QWebSocketServer;

namespace dorvella::testing {

struct ServerAction {
    enum class Kind { Send, Pause, Stall, Close };
    Kind kind = Kind::Send;
    std::string text;
    std::chrono::milliseconds pause{0};
    int close_code = 1000;
    std::string reason;

    static ServerAction send(std::string raw_text);
    static ServerAction send_json(const nlohmann::ordered_json& event);
    static ServerAction wait(std::chrono::milliseconds pause);
    // Blocks the server's thread: nothing is read or answered meanwhile, pings included.
    static ServerAction stall(std::chrono::milliseconds pause);
    static ServerAction close(int code, std::string reason = {});
};

using ServerScript = std::vector<ServerAction>;

// Events the server commonly answers with.
nlohmann::ordered_json transcription_completed(const std::string& transcript);
nlohmann::ordered_json transcription_delta(const std::string& delta);
nlohmann::ordered_json error_event(const std::string& type, const std::string& message,
                                   const std::string& code = {});

struct ConnectionRecord {
    std::string path;                            // e.g. "/v1/realtime?model=..."
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<std::string> frames;             // text frames in arrival order
    QByteArray audio;                            // decoded appends, concatenated
    int appends = 0;
    int commits = 0;
    int clears = 0;
    bool closed = false;
};

class RealtimeTestServer {
public:
    static const std::string EXPECTED_SESSION_UPDATE;

    RealtimeTestServer();
    ~RealtimeTestServer();
    RealtimeTestServer(const RealtimeTestServer&) = delete;
    RealtimeTestServer& operator=(const RealtimeTestServer&) = delete;

    int port() const { return port_; }
    // "ws://127.0.0.1:{port}"
    std::string ws_base_url() const;
    // "http://127.0.0.1:{port}/v1", the gateway form the voice service turns into ws_base_url.
    std::string gateway_url() const;

    void set_connect_script(ServerScript script);
    void enqueue_commit_script(ServerScript script);
    void set_default_commit_script(ServerScript script);

    // Runs a script on every open connection now.
    void run_on_all(ServerScript script);

    std::vector<ConnectionRecord> connections() const;
    std::vector<std::string> violations() const;
    // Waits until `condition` holds (checked whenever the server records something, and every
    // 10 ms); false on time-out.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

private:
    class Worker;
    void record(const std::function<void()>& change);

    int port_ = 0;
    std::unique_ptr<QThread> thread_;
    Worker* worker_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionRecord> connections_;
    std::vector<std::string> violations_;
    ServerScript connect_script_;
    std::deque<ServerScript> commit_scripts_;
    ServerScript default_commit_script_;

    friend class Worker;
};

}  // namespace dorvella::testing
