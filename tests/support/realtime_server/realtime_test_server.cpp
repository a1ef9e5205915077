/*
 * Runs a local WebSocket server on its own thread, answers a client with scripted actions and
 * records what the client sends. The Worker owns the sockets and stays on the server thread; each
 * accepted socket maps to an index in the shared connection records. A frame is recorded and
 * checked under the mutex, and a commit then plays the next queued script or the default one.
 * Tests set the scripts before the client acts, wait with wait_for(), then read copies of the
 * records and of the violations.
 */
#include "realtime_test_server.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <thread>

namespace dorvella::testing {

namespace {

using nlohmann::ordered_json;

// A type outside this set is noted as a violation, but the frame is still recorded and the
// connection stays open.
const std::set<std::string> kClientEventTypes = {"session.update", "input_audio_buffer.append",
                                                 "input_audio_buffer.commit",
                                                 "input_audio_buffer.clear"};

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Compared byte for byte with the first frame of each connection, so key order and the spaces
// after colons and commas count, not just the JSON meaning. The adjacent literals join into one
// line.
const std::string RealtimeTestServer::EXPECTED_SESSION_UPDATE =
    R"({"type": "session.update", "session": {"modalities": ["text", "audio"], )"
    R"("instructions": "You are a helpful assistant. Please transcribe the audio input )"
    R"(accurately.", "voice": "alloy", "input_audio_format": "pcm16", "output_audio_format": )"
    R"("pcm16", "input_audio_transcription": {"model": "whisper-1"}, "turn_detection": )"
    R"(null, "tools": [], "temperature": 0.8, )"
    R"("max_response_output_tokens": 4096}})";

ServerAction ServerAction::send(std::string raw_text) {
    ServerAction action;
    action.kind = Kind::Send;
    action.text = std::move(raw_text);
    return action;
}

ServerAction ServerAction::send_json(const ordered_json& event) {
    return send(event.dump());
}

// Delays the rest of this script by a timer, so the server goes on reading frames and serving
// other connections meanwhile; stall() blocks the whole server thread instead.
ServerAction ServerAction::wait(std::chrono::milliseconds pause) {
    ServerAction action;
    action.kind = Kind::Pause;
    action.pause = pause;
    return action;
}

ServerAction ServerAction::stall(std::chrono::milliseconds pause) {
    ServerAction action;
    action.kind = Kind::Stall;
    action.pause = pause;
    return action;
}

ServerAction ServerAction::close(int code, std::string reason) {
    ServerAction action;
    action.kind = Kind::Close;
    action.close_code = code;
    action.reason = std::move(reason);
    return action;
}

ordered_json transcription_completed(const std::string& transcript) {
    return {{"type", "conversation.item.input_audio_transcription.completed"},
            {"item_id", "item_1"},
            {"content_index", 0},
            {"transcript", transcript}};
}

ordered_json transcription_delta(const std::string& delta) {
    return {{"type", "conversation.item.input_audio_transcription.delta"},
            {"item_id", "item_1"},
            {"delta", delta}};
}

ordered_json error_event(const std::string& type, const std::string& message,
                         const std::string& code) {
    ordered_json error = {{"type", type}, {"message", message}};
    // An empty code leaves the key out altogether rather than sending "code": "".
    if (!code.empty()) {
        error["code"] = code;
    }
    return {{"type", "error"}, {"error", error}};
}

// Lives on the server thread and owns the listening server and the connections.
class RealtimeTestServer::Worker : public QObject {
public:
    explicit Worker(RealtimeTestServer& owner) : owner_(owner) {}

    // Must run on the server thread, so that the server object and its sockets belong to that
    // thread's event loop. Port 0 lets the system pick a free port, which keeps parallel tests
    // apart; a return of 0 means that listening failed.
    int listen() {
        server_ = new QWebSocketServer("realtime-test", QWebSocketServer::NonSecureMode, this);
        if (!server_->listen(QHostAddress::LocalHost, 0)) {
            return 0;
        }
        QObject::connect(server_, &QWebSocketServer::newConnection, this,
                         [this] { accept_pending(); });
        return server_->serverPort();
    }

    void shut_down() {
        std::map<QWebSocket*, std::size_t> sockets;
        // Emptying the map first makes a pending timer's run() find its socket gone and stop. The
        // handlers are disconnected before abort() so that the teardown does not mark the records
        // as closed.
        sockets.swap(sockets_);
        for (auto& [socket, index] : sockets) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        if (server_ != nullptr) {
            server_->close();
        }
    }

    void run_on_all(const ServerScript& script) {
        // A close may drop the socket from the map at once.
        std::vector<QWebSocket*> sockets;
        for (const auto& [socket, index] : sockets_) {
            sockets.push_back(socket);
        }
        for (QWebSocket* socket : sockets) {
            run(socket, script, 0);
        }
    }

private:
    void accept_pending() {
        while (server_->hasPendingConnections()) {
            QWebSocket* socket = server_->nextPendingConnection();
            // The socket becomes a child of the Worker, so it is destroyed with it at the latest.
            socket->setParent(this);
            ConnectionRecord record;
            const QNetworkRequest request = socket->request();
            record.path = request.url().path().toStdString();
            if (request.url().hasQuery()) {
                // The query keeps its percent-encoding, so a test sees it as sent:
                // "/realtime?model=a%20b" stays that way.
                record.path += "?" + request.url().query(QUrl::FullyEncoded).toStdString();
            }
            for (const QByteArray& name : request.rawHeaderList()) {
                // Header names are case-insensitive in HTTP; with lower-case keys a test finds
                // "authorization" however the client spelled it.
                record.headers[lower(name.toStdString())] = request.rawHeader(name).toStdString();
            }
            std::size_t index = 0;
            ServerScript script;
            // The index is taken before the push, so the first connection gets 0. Records are only
            // appended, which keeps each index valid for the server's lifetime. The script is
            // copied under the same lock, so a later set_connect_script() affects later
            // connections only.
            owner_.record([&] {
                index = owner_.connections_.size();
                owner_.connections_.push_back(std::move(record));
                script = owner_.connect_script_;
            });
            // Must come before run(), which stops at once for a socket that is not in the map.
            sockets_[socket] = index;
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                             [this, socket](const QString& text) { on_frame(socket, text); });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                const auto it = sockets_.find(socket);
                if (it == sockets_.end()) {
                    return;
                }
                const std::size_t at = it->second;
                sockets_.erase(it);
                owner_.record([&] { owner_.connections_[at].closed = true; });
                // Deferred because the socket is still emitting the signal that led here.
                socket->deleteLater();
            });
            run(socket, script, 0);
        }
    }

    void on_frame(QWebSocket* socket, const QString& message) {
        const auto it = sockets_.find(socket);
        if (it == sockets_.end()) {
            return;
        }
        const std::size_t at = it->second;
        const std::string text = message.toStdString();
        // With exceptions switched off, bad JSON yields a discarded value that is not an object,
        // so it ends as a violation instead of a throw inside a Qt slot.
        ordered_json event = ordered_json::parse(text, nullptr, false);
        const std::string type =
            event.is_object() && event.contains("type") && event["type"].is_string()
                ? event["type"].get<std::string>()
                : std::string();
        ServerScript commit_script;
        bool commit = false;
        // The commit script is chosen under the lock but played after it: run() may close the
        // socket, and the disconnected handler then takes mutex_ again through record().
        owner_.record([&] {
            ConnectionRecord& record = owner_.connections_[at];
            auto violation = [&](const std::string& what) {
                owner_.violations_.push_back("connection " + std::to_string(at) + ", frame " +
                                             std::to_string(record.frames.size()) + ": " + what);
            };
            if (record.frames.empty() && text != EXPECTED_SESSION_UPDATE) {
                violation("first frame is not the expected session.update: " + text);
            }
            // Stored ahead of the remaining checks, so malformed frames show up in the record too.
            record.frames.push_back(text);
            if (!event.is_object()) {
                violation("not a JSON object");
                return;
            }
            if (!kClientEventTypes.contains(type)) {
                violation("unexpected type '" + type + "'");
            }
            if (type == "input_audio_buffer.append") {
                // Counted before the audio is checked: three appends of 4800 bytes, one of them
                // with broken Base64, give appends 3 but only 9600 bytes of audio.
                ++record.appends;
                const auto audio = event.find("audio");
                if (audio == event.end() || !audio->is_string()) {
                    violation("append without audio text");
                    return;
                }
                // Without the abort option Qt skips illegal characters and would return shortened
                // audio as if it were valid.
                const auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(audio->get<std::string>()),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    violation("append audio is not standard Base64");
                    return;
                }
                // A chunk of another size is reported, yet its bytes are still added below. 4800
                // bytes are 6400 Base64 characters without padding.
                if (decoded.decoded.size() != 4800) {
                    violation("append chunk decodes to " + std::to_string(decoded.decoded.size()) +
                              " bytes, not 4800");
                }
                record.audio.append(decoded.decoded);
            } else if (type == "input_audio_buffer.commit") {
                ++record.commits;
                commit = true;
                // The queue is shared by all connections and each script is used once: with one
                // queued, the first commit plays it and the second gets the default.
                if (!owner_.commit_scripts_.empty()) {
                    commit_script = std::move(owner_.commit_scripts_.front());
                    owner_.commit_scripts_.pop_front();
                } else {
                    commit_script = owner_.default_commit_script_;
                }
            } else if (type == "input_audio_buffer.clear") {
                ++record.clears;
            }
        });
        if (commit) {
            run(socket, commit_script, 0);
        }
    }

    // Plays the script from step `from`. For send A, wait 50 ms, send B: step 0 sends A, step 1
    // starts a timer and returns, and the timer calls run() with 2, which sends B. The script is
    // passed by value because the timer needs it after the caller has returned.
    void run(QWebSocket* socket, ServerScript script, std::size_t from) {
        for (std::size_t i = from; i < script.size(); ++i) {
            // Checked before each step, since a close or a pause may have removed the socket; the
            // lookup compares the pointer without touching the object.
            if (!sockets_.contains(socket)) {
                return;
            }
            const ServerAction& action = script[i];
            switch (action.kind) {
                case ServerAction::Kind::Send:
                    socket->sendTextMessage(QString::fromStdString(action.text));
                    break;
                case ServerAction::Kind::Close:
                    socket->close(static_cast<QWebSocketProtocol::CloseCode>(action.close_code),
                                  QString::fromStdString(action.reason));
                    break;
                case ServerAction::Kind::Stall:
                    // Blocks the event loop: no frame is read and no timer fires on any connection
                    // until it ends.
                    std::this_thread::sleep_for(action.pause);
                    break;
                case ServerAction::Kind::Pause:
                    // Using the Worker as context runs the rest on the server thread and drops the
                    // timer if the Worker is deleted first.
                    QTimer::singleShot(action.pause, this,
                                       [this, socket, script, i] { run(socket, script, i + 1); });
                    return;
            }
        }
    }

    RealtimeTestServer& owner_;
    QWebSocketServer* server_ = nullptr;
    // Used on the server thread alone, hence no lock. The value is the index into
    // owner_.connections_.
    std::map<QWebSocket*, std::size_t> sockets_;
};

RealtimeTestServer::RealtimeTestServer() : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName("realtime-test-server");
    worker_ = new Worker(*this);
    worker_->moveToThread(thread_.get());
    thread_->start();
    // The thread must already be running, or this blocking call would never return. Waiting here
    // makes port_ ready before a test can ask for a URL.
    QMetaObject::invokeMethod(
        worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
    if (port_ == 0) {
        throw std::runtime_error("realtime test server: cannot listen on 127.0.0.1");
    }
}

// Must not run on the server thread, where the blocking call would wait for itself. The Worker is
// deleted on its own thread because its sockets and timers live there, and only then may the event
// loop quit.
RealtimeTestServer::~RealtimeTestServer() {
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            worker_->shut_down();
            delete worker_;
            worker_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    // The thread's last writes to the records were made under the mutex; taking it once orders
    // them before the records are destroyed (QThread::wait's own ordering is invisible to
    // ThreadSanitizer, Qt not being instrumented).
    std::lock_guard lock(mutex_);
}

std::string RealtimeTestServer::ws_base_url() const {
    return "ws://127.0.0.1:" + std::to_string(port_);
}

std::string RealtimeTestServer::gateway_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

// The change runs with mutex_ held, so it must not call anything that locks it again, such as
// connections(). Waiters are notified after the unlock, so they can take the mutex at once.
void RealtimeTestServer::record(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex_);
        change();
    }
    changed_.notify_all();
}

void RealtimeTestServer::set_connect_script(ServerScript script) {
    std::lock_guard lock(mutex_);
    connect_script_ = std::move(script);
}

void RealtimeTestServer::enqueue_commit_script(ServerScript script) {
    std::lock_guard lock(mutex_);
    commit_scripts_.push_back(std::move(script));
}

void RealtimeTestServer::set_default_commit_script(ServerScript script) {
    std::lock_guard lock(mutex_);
    default_commit_script_ = std::move(script);
}

// Returns once each open connection has played the script up to its first wait(); later steps
// follow from timers. A stall() holds up the caller as well, once per connection.
void RealtimeTestServer::run_on_all(ServerScript script) {
    QMetaObject::invokeMethod(
        worker_, [this, script = std::move(script)] { worker_->run_on_all(script); },
        Qt::BlockingQueuedConnection);
}

std::vector<ConnectionRecord> RealtimeTestServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<std::string> RealtimeTestServer::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

// The condition is called without the lock, so it may use connections() or violations(). It is
// tested at least once, even with a zero timeout.
bool RealtimeTestServer::wait_for(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(mutex_);
        // A change between the test of the condition and this wait would go unnoticed, so the wait
        // is capped at 10 ms and the condition tested again. The cap also covers conditions that
        // do not depend on record().
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace dorvella::testing
