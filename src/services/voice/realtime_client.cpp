/*
 * Streams recorded speech to OpenAI's Realtime API over a WebSocket and collects the transcripts.
 * `connect` opens the socket, waits for it while events keep running and sends the session
 * settings; Qt signals then deliver the messages, which are parsed and dispatched by type to
 * handlers. A recording goes from `start_recording` through the audio sends to `stop_recording`,
 * which commits the audio if needed and waits until a handler has queued a transcript. The flags,
 * the queue and the counters have no lock, so calls, signals and timers belong on one thread.
 */
#include "services/voice/realtime_client.h"

#include <QTimer>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>

#include "services/voice/crypto_utils.h"
#include "services/voice/websocket_connection.h"
#include "utils/logging.h"
#include "utils/uri.h"
#include "utils/utf8.h"

namespace dorvella::voice {

namespace {

using nlohmann::ordered_json;

// Indexed by the numeric value of RealtimeEventType, so the order must follow the enumerators: an
// entry in the wrong place would give the wrong name to the events after it.
constexpr std::string_view kEventTypeValues[] = {
    "session.created",
    "session.updated",
    "input_audio_buffer.append",
    "input_audio_buffer.commit",
    "input_audio_buffer.clear",
    "conversation.item.created",
    "conversation.item.truncated",
    "conversation.item.input_audio_transcription.delta",
    "conversation.item.input_audio_transcription.completed",
    "response.created",
    "response.done",
    "response.output_item.added",
    "response.output_item.done",
    "response.content_part.added",
    "response.content_part.done",
    "response.text.delta",
    "response.text.done",
    "response.audio_transcript.delta",
    "response.audio_transcript.done",
    "response.audio.delta",
    "response.audio.done",
    "error",
};

void append_serialized(std::string& out, const ordered_json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += ordered_json(key).dump(-1, ' ', true);
            out += ": ";
            append_serialized(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_serialized(out, element);
        }
        out += ']';
    } else {
        // Invalid UTF-8 in a value becomes the replacement character; in a key, which is dumped
        // above with the default handling, it throws.
        out += value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    }
}

// A text member of an event, or `fallback` when it is missing or null; other types as JSON.
std::string text_member(const ordered_json& object, const char* key, std::string fallback) {
    // `on_text_message` asks for the type before it is known that the message is an object, so an
    // array or a bare number has to be accepted here.
    if (!object.is_object()) {
        return fallback;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // For example a numeric code 42 gives the text "42".
    return serialize_event(*it);
}

std::string close_code_message(int code) {
    switch (code) {
        case 1000:
            return "WebSocket closed normally";
        // 1006 is never sent in a close frame; it stands for a connection that ended without one.
        case 1006:
            return "WebSocket closed abnormally (possibly network issue)";
        case 4000:
            return "OpenAI API error: Invalid request";
        case 4001:
            return "OpenAI API error: Authentication failed";
        case 4003:
            return "OpenAI API error: Insufficient permissions";
        case 4004:
            return "OpenAI API error: Model unavailable";
        default:
            return fmt::format("WebSocket closed with unknown code: {}", code);
    }
}

}  // namespace

std::string_view event_type_value(RealtimeEventType type) {
    // The value is used as an index without a range check, so only enumerators that have an entry
    // in the table may be passed.
    return kEventTypeValues[static_cast<std::size_t>(type)];
}

// The members keep the order in which they were added, because ordered_json does not sort its
// keys.
std::string serialize_event(const ordered_json& event) {
    std::string out;
    append_serialized(out, event);
    return out;
}

// Builds the settings event that `connect` sends once the new connection has lasted through the
// start-up check.
ordered_json session_update_event(const RealtimeConfig& config) {
    ordered_json session = ordered_json::object();
    session["modalities"] = config.modalities;
    session["instructions"] = config.instructions;
    session["voice"] = config.voice;
    session["input_audio_format"] = config.input_audio_format;
    session["output_audio_format"] = config.output_audio_format;
    session["input_audio_transcription"] = {{"model", config.input_audio_transcription_model}};
    // The member is left out when no language is set, so the request never carries an empty
    // language code.
    if (!config.transcription_language.empty()) {
        session["input_audio_transcription"]["language"] = config.transcription_language;
    }
    if (config.turn_detection) {
        session["turn_detection"] = {
            {"type", config.turn_detection->type},
            {"threshold", config.turn_detection->threshold},
            {"prefix_padding_ms", config.turn_detection->prefix_padding_ms},
            {"silence_duration_ms", config.turn_detection->silence_duration_ms}};
    } else {
        // An explicit null turns the server's voice detection off; without the member the server
        // would keep its own setting.
        session["turn_detection"] = nullptr;
    }
    session["tools"] = config.tools;
    session["temperature"] = config.temperature;
    session["max_response_output_tokens"] = config.max_response_output_tokens;
    ordered_json event = ordered_json::object();
    event["type"] = "session.update";
    event["session"] = std::move(session);
    return event;
}

// Only prepares the client: the socket is created by `connect`, and the keep-alive timers stay
// idle until a connection is up. A missing or empty `base_url` selects the official address.
RealtimeClient::RealtimeClient(std::optional<std::string> api_key,
                               std::optional<std::string> base_url, RealtimeTimings timings,
                               WaitFunction wait, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("realtime_client")),
      api_key_(std::move(api_key)),
      // A user name and password in the address are not sent (the key is) and not logged.
      base_url_(base_url && !base_url->empty() ? without_userinfo(*base_url)
                                               : std::string(OFFICIAL_REALTIME_BASE_URL)),
      timings_(timings),
      wait_(std::move(wait)) {
    // Without a wait function from the owner the waits run until their condition or time limit and
    // cannot be aborted.
    if (!wait_) {
        wait_ = [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            return wait_with_events(done, timeout);
        };
    }
    ping_timer_ = new QTimer(this);
    ping_timer_->setInterval(timings_.ping_interval);
    QObject::connect(ping_timer_, &QTimer::timeout, this, &RealtimeClient::on_ping_timer);
    pong_timer_ = new QTimer(this);
    // One shot for each ping: `on_ping_timer` starts it and `on_pong` stops it, so it fires only
    // when an answer is missing. The socket is then aborted, since a peer that does not answer a
    // ping is unlikely to answer a closing handshake.
    pong_timer_->setSingleShot(true);
    pong_timer_->setInterval(timings_.pong_timeout);
    QObject::connect(pong_timer_, &QTimer::timeout, this, [this] {
        logger_.warning("Keep-alive ping got no pong in time, closing the connection");
        if (websocket_) {
            websocket_->abort();
        }
    });
    register_builtin_handlers();
}

RealtimeClient::~RealtimeClient() {
    if (websocket_) {
        // Released without the closing handshake; the message loop is not reported.
        QObject::disconnect(websocket_, nullptr, this, nullptr);
        websocket_->abort();
    }
}

std::string RealtimeClient::from_server(std::string_view text) const {
    // Cut by code points and not by bytes, so that a character of several bytes is not split.
    std::string out(utf8::first_code_points(text, MAX_LOGGED_SERVER_TEXT));
    if (out.size() < text.size()) {
        out += "...";
    }
    // An empty key has to be excluded: it would be found at every position.
    if (api_key_ && !api_key_->empty()) {
        for (std::size_t at = out.find(*api_key_); at != std::string::npos;
             at = out.find(*api_key_, at)) {
            out.replace(at, api_key_->size(), REDACTED_KEY);
            // The search goes on behind the inserted text, so the replacement itself is not
            // searched again.
            at += REDACTED_KEY.size();
        }
    }
    return escape_for_log(out);
}

std::string RealtimeClient::realtime_url() const {
    return base_url_ + "/v1/realtime?model=" + config_.model;
}

bool RealtimeClient::socket_closed() const {
    // Everything but ConnectedState counts as closed, so also no socket at all, one that is still
    // connecting and one in its closing handshake.
    return !websocket_ || websocket_->state() != QAbstractSocket::ConnectedState;
}

// Gives up the socket without a closing handshake; with no socket it only stops the timers. The
// signals are cut before `abort`, so `on_disconnected` does not run for a socket dropped here.
// `deleteLater` keeps the object alive until control is back in an event loop, as the caller may
// still be inside one of its signals.
void RealtimeClient::drop_socket() {
    ping_timer_->stop();
    pong_timer_->stop();
    if (websocket_) {
        WebSocketConnection* socket = websocket_;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        websocket_ = nullptr;
    }
}

// Works in stages: reset the state of the last connection, open the socket, wait for
// `on_connected`, watch for an early end, send the settings. Failures are logged and give false.
// WaitCancelled is no std::exception, so it passes the catch below and reaches the owner. When
// already connected it returns true and leaves the connection alone.
bool RealtimeClient::connect() {
    if (is_connected_) {
        logger_.warning("已经连接到实时API");
        return true;
    }
    try {
        const std::string url = realtime_url();
        logger_.info("连接到OpenAI实时API: " + url);

        // The old socket has to go first, so that none of its signals can touch the flags reset
        // below.
        drop_socket();
        // These flags describe one connection: `loop_started_` stays true after the loop has
        // ended, while `loop_running_` and `loop_done_` tell the two states apart.
        loop_started_ = false;
        loop_running_ = false;
        loop_done_ = false;
        loop_exception_.reset();
        message_count_ = 0;
        socket_ended_ = false;
        last_server_error_.reset();
        last_connect_error_.clear();

        auto* socket = new WebSocketConnection(this);
        socket->set_max_incoming_message_size(MAX_INCOMING_MESSAGE_BYTES);
        socket->set_close_timeout(timings_.close_timeout);
        websocket_ = socket;
        QObject::connect(socket, &WebSocketConnection::connected, this,
                         &RealtimeClient::on_connected);
        QObject::connect(socket, &WebSocketConnection::text_message_received, this,
                         &RealtimeClient::on_text_message);
        // JSON that arrives in a binary frame takes the same path as text.
        QObject::connect(
            socket, &WebSocketConnection::binary_message_received, this,
            [this](const QByteArray& data) { on_text_message(QString::fromUtf8(data)); });
        QObject::connect(socket, &WebSocketConnection::disconnected, this,
                         &RealtimeClient::on_disconnected);
        QObject::connect(socket, &WebSocketConnection::pong, this, &RealtimeClient::on_pong);
        QObject::connect(socket, &WebSocketConnection::error_occurred, this,
                         [this](QAbstractSocket::SocketError) {
                             // Before the loop has started, an error must end the wait for the
                             // connection; later errors are left to `on_disconnected`.
                             if (!loop_started_) {
                                 socket_ended_ = true;
                             }
                         });

        socket->open(QUrl(QString::fromStdString(url)),
                     {{"Authorization",
                       QByteArray("Bearer ") + QByteArray::fromStdString(api_key_.value_or(""))},
                      {"OpenAI-Beta", "realtime=v1"}});

        // The result is not needed: success, an early failure and the time limit all end this
        // wait, and the flags tell them apart. `on_connected` sets `loop_started_` from within the
        // nested loop.
        wait_([this] { return loop_started_ || socket_ended_; }, timings_.connect_timeout);
        // Other calls can run during the wait and may have dropped the socket, so the pointer is
        // checked again.
        if (!websocket_ || !loop_started_) {
            // UnknownSocketError is read as no error reported, which leaves the time limit as the
            // reason.
            const std::string reason =
                websocket_ && websocket_->error() != QAbstractSocket::UnknownSocketError
                    ? websocket_->error_string().toStdString()
                    : std::string("the connection was not established in time");
            throw std::runtime_error(reason);
        }

        // A condition that is never true makes this a plain pause in which events still run. A
        // server that accepts the connection and closes it right away is noticed here, before
        // success is reported.
        wait_([] { return false; }, timings_.startup_check_delay);

        // Cleared at the start of this attempt, so a true value means that this connection has
        // already ended.
        if (loop_done_) {
            logger_.error("消息处理任务在启动后立即结束");
            if (loop_exception_) {
                logger_.error("消息处理任务异常: " + *loop_exception_);
            } else {
                logger_.error("消息处理任务正常结束（异常）");
            }
            is_connected_ = false;
            return false;
        }
        if (socket_closed()) {
            logger_.error("WebSocket连接在启动后立即关闭");
            is_connected_ = false;
            return false;
        }
        try {
            send_event(session_update_event(config_));
            logger_.info("会话配置已发送");
        } catch (const std::exception& session_error) {
            // A failed send does not fail the connect by itself; the state of the socket, checked
            // next, decides.
            logger_.error(fmt::format("发送会话配置失败: {}", session_error.what()));
        }
        if (socket_closed()) {
            logger_.error("WebSocket connection closed after sending session configuration");
            is_connected_ = false;
            return false;
        }
        logger_.info("Successfully connected to OpenAI Realtime API");
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to connect to OpenAI Realtime API: {}", e.what()));
        // Filled only on this path: the early returns above leave it empty, as it was reset at the
        // start.
        last_connect_error_ = e.what();
        is_connected_ = false;
        drop_socket();
        return false;
    }
}

// Normally runs inside the wait of `connect`. The flag is set before the loop starts, because
// `start_message_loop` clears it again when the socket turns out to be closed.
void RealtimeClient::on_connected() {
    is_connected_ = true;
    start_message_loop();
    ping_timer_->start();
}

// There is no thread and no blocking read behind this loop: it consists of flags, and
// `on_text_message` takes messages only while `loop_running_` is true. `loop_started_` is set in
// any case, as `connect` waits for it.
void RealtimeClient::start_message_loop() {
    loop_started_ = true;
    loop_running_ = true;
    loop_done_ = false;
    logger_.info("Starting message processing loop");
    if (!websocket_) {
        logger_.error("WebSocket connection is null");
        end_message_loop();
        return;
    }
    if (socket_closed()) {
        logger_.error("WebSocket connection is closed");
        end_message_loop();
        return;
    }
    logger_.info("WebSocket connection is normal, starting to listen for messages");
    logger_.info(fmt::format("WebSocket closed: {}", socket_closed()));
    logger_.info("WebSocket type: WebSocketConnection");
}

// Takes effect once for each started loop; later calls return at the check, so `disconnect` and
// `on_disconnected` may come in either order.
void RealtimeClient::end_message_loop() {
    if (!loop_running_) {
        return;
    }
    loop_running_ = false;
    loop_done_ = true;
    ping_timer_->stop();
    pong_timer_->stop();
    logger_.info("Message processing loop ended");
    is_connected_ = false;
}

// Parses one message and passes it on. A message that is not JSON is logged and dropped, and the
// connection goes on. Messages that still arrive after the loop has ended, for example during the
// closing handshake, are ignored.
void RealtimeClient::on_text_message(const QString& message) {
    if (!loop_running_) {
        return;
    }
    ++message_count_;
    logger_.debug(fmt::format("Processing message {}", message_count_));
    const std::string text = message.toStdString();
    ordered_json event;
    try {
        event = ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // Not the parser's text: it quotes the message, which may be speech or a key.
        logger_.error(fmt::format("Failed to parse message: not JSON at byte {} ({} bytes)", e.byte,
                                  text.size()));
        return;
    } catch (const std::exception&) {
        logger_.error(fmt::format("Failed to parse message: not JSON ({} bytes)", text.size()));
        return;
    }
    // Counts parsed messages over all connections, whereas `message_count_` starts again with each
    // connection and includes the messages that failed to parse.
    ++stats_.messages_received;
    logger_.debug("Received message: " + from_server(text_member(event, "type", "unknown")));
    try {
        dispatch(event);
    } catch (const std::exception& e) {
        // Exceptions stop here because this runs as a Qt slot, and none may escape into the event
        // loop.
        logger_.error(fmt::format("Failed to process message: {}", e.what()));
    }
}

void RealtimeClient::on_disconnected() {
    // Set before the check below, because `connect` may still be waiting for a connection that
    // will not come now.
    socket_ended_ = true;
    // After `disconnect` the loop is over already, so a close asked for by this side is not
    // reported as a lost connection.
    if (!loop_running_) {
        is_connected_ = false;
        return;
    }
    const int code = websocket_ ? websocket_->close_code() : WS_CLOSE_ABNORMAL;
    const std::string reason =
        websocket_ ? websocket_->close_reason().toStdString() : std::string();
    // 1001 means that the peer is going away, for example a server shutting down, and counts as a
    // normal end like 1000.
    if (code == 1000 || code == 1001) {
        logger_.info(
            fmt::format("Message loop ended normally, processed {} messages", message_count_));
    } else {
        logger_.warning(fmt::format("WebSocket connection closed: code={}, reason={}", code,
                                    from_server(reason)));
        const std::string text = close_code_message(code);
        if (code == 1000) {
            logger_.info(text);
        } else {
            logger_.error(text);
        }
    }
    end_message_loop();
}

// Sends one ping at a time. A further ping while an answer is outstanding would restart the pong
// timer and push the time limit back, so that a dead connection might never reach it.
void RealtimeClient::on_ping_timer() {
    if (websocket_ && !socket_closed() && !pong_timer_->isActive()) {
        websocket_->ping();
        pong_timer_->start();
    }
}

void RealtimeClient::on_pong() {
    pong_timer_->stop();
}

// Message handling ends before the socket is closed, so whatever arrives during the closing
// handshake is ignored.
void RealtimeClient::disconnect() {
    if (!is_connected_) {
        return;
    }
    logger_.info("Disconnecting from OpenAI Realtime API");
    is_connected_ = false;
    if (loop_running_) {
        logger_.info("Message processing task cancelled");
        end_message_loop();
    }
    try {
        if (websocket_) {
            websocket_->close();
            wait_(
                [this] {
                    // Waits for UnconnectedState and not for `socket_closed`, which is already
                    // true while the handshake is still running.
                    return !websocket_ || websocket_->state() == QAbstractSocket::UnconnectedState;
                },
                timings_.close_timeout);
        }
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to close WebSocket connection: {}", e.what()));
    }
    // Reached after a finished handshake, a timeout and a logged failure alike; a connection still
    // open by then is aborted.
    drop_socket();
}

// Sends one event, or logs the failure and throws. With no socket at all it returns without an
// error, so a normal return alone does not prove that the event went out.
void RealtimeClient::send_event(const ordered_json& event) {
    if (!websocket_) {
        return;
    }
    try {
        if (socket_closed()) {
            throw ConnectionClosedError("the WebSocket connection is closed");
        }
        const QString text = QString::fromStdString(serialize_event(event));
        if (websocket_->send_text_message(text) < 0) {
            // Refused: the connection ended (also when the server stopped reading).
            throw ConnectionClosedError("the WebSocket connection is closed");
        }
        // Counted only when the connection has accepted the text.
        ++stats_.messages_sent;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to send event: {}", e.what()));
        throw;
    }
}

// Appends one chunk to the server's input buffer. Without a connection, or with empty text, it
// logs a warning and returns; a failed send is passed on to the caller after the connection flag
// has been brought up to date.
void RealtimeClient::send_audio_base64(const std::string& audio_base64) {
    if (!is_connected_) {
        logger_.warning("Not connected to Realtime API, cannot send audio");
        return;
    }
    if (audio_base64.empty()) {
        logger_.warning("Base64 audio data is empty, skipping send");
        return;
    }
    try {
        ordered_json event = ordered_json::object();
        event["type"] = event_type_value(RealtimeEventType::INPUT_AUDIO_BUFFER_APPEND);
        event["audio"] = audio_base64;
        send_event(event);
        // Counted after the send, so that only audio handed to the connection makes
        // `stop_recording` commit.
        ++uncommitted_chunks_;
        ++stats_.audio_chunks_sent;
        // With the capture's chunks of 100 ms this logs once for every 100 x 0.1 s = 10 s of
        // audio. The counter runs on across recordings.
        if (stats_.audio_chunks_sent % 100 == 0) {
            logger_.debug(fmt::format("Sent {} audio chunks", stats_.audio_chunks_sent));
        }
    } catch (const ConnectionClosedError& e) {
        logger_.error(fmt::format("WebSocket connection closed: {}", e.what()));
        // Later calls now stop at the first check and do not try to send again.
        is_connected_ = false;
        throw;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to send base64 audio data: {}", e.what()));
        ++stats_.errors_count;
        // Any other failure ends the connection only when the socket is really gone.
        if (socket_closed()) {
            is_connected_ = false;
            logger_.warning("WebSocket connection disconnected");
        }
        throw;
    }
}

// Takes raw audio. Base64 turns 3 bytes into 4 characters, so a chunk of 4800 bytes is sent as
// 4800 / 3 x 4 = 6400 characters.
void RealtimeClient::send_audio(const QByteArray& audio_data) {
    if (!is_connected_) {
        logger_.warning("Not connected to Realtime API, cannot send audio");
        return;
    }
    try {
        send_audio_base64(CryptoUtils::encode_base64(audio_data));
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to send audio data: {}", e.what()));
        throw;
    }
}

void RealtimeClient::start_recording() {
    if (!is_connected_) {
        logger_.warning("Not connected to Realtime API");
        return;
    }
    try {
        // Empties the server's buffer, so audio left from before is not transcribed with this
        // recording. It comes before the local reset: when the send throws, `recording_active_` is
        // not set and the local state stays as it was.
        send_event({{"type", event_type_value(RealtimeEventType::INPUT_AUDIO_BUFFER_CLEAR)}});
        // Whatever arrived for an earlier recording is not this one's.
        current_transcript_.clear();
        response_queue_.clear();
        committed_items_.clear();
        server_commit_pending_ = false;
        // From here on `queue_transcript` accepts transcripts.
        recording_active_ = true;
        uncommitted_chunks_ = 0;
        logger_.debug("Started recording session");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to start recording session: {}", e.what()));
    }
}

// The local state is reset first, and also without a connection: a transcript still on its way
// then finds no active recording and is dropped by `queue_transcript`. Text and transcripts
// already received stay until the next `start_recording` clears them.
void RealtimeClient::cancel_recording() {
    recording_active_ = false;
    uncommitted_chunks_ = 0;
    committed_items_.clear();
    server_commit_pending_ = false;
    if (!is_connected_) {
        return;
    }
    try {
        send_event({{"type", event_type_value(RealtimeEventType::INPUT_AUDIO_BUFFER_CLEAR)}});
        logger_.debug("Recording cancelled");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to cancel recording session: {}", e.what()));
    }
}

std::string RealtimeClient::stop_recording() {
    // Without a caller's limit the shared part returns a string in every case, so `value_or` only
    // unwraps it.
    return stop_recording_impl(std::nullopt).value_or(std::string());
}

// No value means that the caller's own limit ended the wait. An empty string means no connection,
// no audio, a failure or no transcript within the response timeout.
std::optional<std::string> RealtimeClient::stop_recording(std::chrono::milliseconds caller_limit) {
    return stop_recording_impl(caller_limit);
}

// Commits what was sent since the last commit and waits for the first queued transcript. For
// example, after 30 uncommitted chunks it commits and waits; when the server has committed them by
// itself the count is 0 and only the wait is left; with nothing sent, queued or pending it returns
// at once.
std::optional<std::string> RealtimeClient::stop_recording_impl(
    std::optional<std::chrono::milliseconds> limit) {
    logger_.debug(fmt::format("Stopping recording, connected: {}", is_connected_));
    if (!is_connection_healthy()) {
        logger_.warning("Not connected to Realtime API");
        return std::string();
    }
    // Clears `recording_active_` on every way out from here, also when WaitCancelled passes the
    // catch below. It must not be cleared earlier: during the wait `queue_transcript` would drop
    // the very transcript that is awaited.
    struct Ending {
        bool& flag;
        ~Ending() { flag = false; }
    } ending{recording_active_};
    try {
        if (uncommitted_chunks_ > 0) {
            send_event({{"type", event_type_value(RealtimeEventType::INPUT_AUDIO_BUFFER_COMMIT)}});
            uncommitted_chunks_ = 0;
            logger_.info("Audio buffer committed, waiting for transcription result...");
        } else if (response_queue_.empty() && !server_commit_pending_) {
            // Nothing to commit (an empty buffer is an error for the server), and nothing the
            // server committed by itself is on its way.
            logger_.info("No audio to commit, no transcription result");
            return std::string();
        } else {
            logger_.info("The server committed the audio already, waiting for its transcript...");
        }
        // The shorter limit applies, and on a tie it counts as the caller's. If the response
        // timeout were 10 s, a caller's limit of 3 s would wait 3 s and return no value, while one
        // of 20 s would wait 10 s and go on to the partial text.
        const bool caller_ends_first = limit && *limit <= timings_.response_timeout;
        const auto wait_time = caller_ends_first ? *limit : timings_.response_timeout;
        // The handlers that fill the queue run inside this wait, as messages keep being delivered.
        if (wait_([this] { return !response_queue_.empty(); }, wait_time)) {
            std::string transcript = std::move(response_queue_.front());
            response_queue_.pop_front();
            ++stats_.transcripts_received;
            logger_.info(
                fmt::format("Received transcription result ({} bytes)", transcript.size()));
            return transcript;
        }
        if (caller_ends_first) {
            return std::nullopt;
        }
        logger_.warning("Timeout waiting for transcription result");
        // The completed event did not come in time, so the text gathered from the deltas serves as
        // the result.
        if (!current_transcript_.empty()) {
            logger_.info(fmt::format("Returning partial transcription result ({} bytes)",
                                     current_transcript_.size()));
            return current_transcript_;
        }
        logger_.warning("No transcription result available");
        return std::string();
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to stop recording: {}", e.what()));
        return std::string();
    }
}

// Finds the handler by the type's text. Messages that are no object or have no type are skipped,
// and unknown types are only logged, so an event without a handler does not disturb the session.
void RealtimeClient::dispatch(const ordered_json& event) {
    if (!event.is_object() || !event.contains("type")) {
        return;
    }
    const std::string type = text_member(event, "type", "");
    const auto it = handlers_.find(type);
    if (it == handlers_.end()) {
        logger_.debug("Unhandled event type: " + from_server(type));
        return;
    }
    try {
        it->second(event);
    } catch (const std::exception& e) {
        // Caught here, so one failing handler does not end the connection. The exception's text
        // goes through `from_server` too, since it may quote what the server sent.
        logger_.error(fmt::format("Event handler execution failed [{}]: {}", from_server(type),
                                  from_server(e.what())));
    }
}

// Hands a finished transcript to `stop_recording_impl`, whose wait ends as soon as the queue is
// not empty.
void RealtimeClient::queue_transcript(std::string text) {
    // Cleared even when the text is dropped below: the transcript has arrived, so there is nothing
    // left to wait for.
    server_commit_pending_ = false;
    if (!recording_active_) {
        logger_.info(
            fmt::format("Dropped a transcript no recording waits for ({} bytes)", text.size()));
        return;
    }
    // When the queue is full the oldest transcript makes room for the new one.
    if (response_queue_.size() >= MAX_QUEUED_TRANSCRIPTS) {
        response_queue_.pop_front();
    }
    if (text.size() > MAX_TRANSCRIPT_BYTES) {
        text.resize(MAX_TRANSCRIPT_BYTES);
    }
    response_queue_.push_back(std::move(text));
}

void RealtimeClient::append_transcript(const std::string& delta) {
    // A delta that would pass the limit is dropped as a whole and the text so far is kept; a total
    // of exactly MAX_TRANSCRIPT_BYTES still fits.
    if (current_transcript_.size() + delta.size() > MAX_TRANSCRIPT_BYTES) {
        logger_.warning("Transcript too long, further text is dropped");
        return;
    }
    current_transcript_ += delta;
    if (on_partial_) {
        // The callback gets the whole text so far and not the delta: starting from empty, the
        // deltas "Hel" and "lo" give "Hel" and then "Hello".
        on_partial_(current_transcript_);
    }
}

// Fills the table that `dispatch` searches. The keys are the names used on the wire, so a second
// entry for the same name would replace the first.
void RealtimeClient::register_builtin_handlers() {
    auto key = [](RealtimeEventType type) { return std::string(event_type_value(type)); };
    handlers_[key(RealtimeEventType::SESSION_CREATED)] = [this](const ordered_json&) {
        logger_.debug("Session created");
    };
    handlers_[key(RealtimeEventType::SESSION_UPDATED)] = [this](const ordered_json&) {
        logger_.debug("Session updated");
    };
    // The model's reply is not the user's speech: it is kept apart and never queued as a
    // transcript.
    auto reply_delta = [this](const ordered_json& event) {
        const std::string delta = text_member(event, "delta", "");
        // A delta beyond the limit is skipped; the text of the done event replaces the gathered
        // deltas anyway.
        if (reply_.size() + delta.size() <= MAX_TRANSCRIPT_BYTES) {
            reply_ += delta;
        }
    };
    auto reply_done = [this](const char* member) {
        // `member` is kept as a bare pointer, so it must outlive the handler, as the string
        // literals passed below do. The two done events carry their text under different names.
        return [this, member](const ordered_json& event) {
            std::string text = text_member(event, member, "");
            // Without a text in the event the gathered deltas stand as the reply.
            if (!text.empty()) {
                text.resize(std::min(text.size(), MAX_TRANSCRIPT_BYTES));
                reply_ = std::move(text);
            }
            logger_.debug(fmt::format("Model reply done ({} bytes)", reply_.size()));
        };
    };
    handlers_[key(RealtimeEventType::RESPONSE_CREATED)] = [this](const ordered_json&) {
        // Each reply starts empty, so its deltas are not added to the previous one.
        reply_.clear();
    };
    handlers_[key(RealtimeEventType::RESPONSE_TEXT_DELTA)] = reply_delta;
    handlers_[key(RealtimeEventType::RESPONSE_TEXT_DONE)] = reply_done("text");
    handlers_[key(RealtimeEventType::RESPONSE_AUDIO_TRANSCRIPT_DELTA)] = reply_delta;
    handlers_[key(RealtimeEventType::RESPONSE_AUDIO_TRANSCRIPT_DONE)] = reply_done("transcript");
    // Keyed by a literal because `kEventTypeValues` has no entry for this event.
    handlers_["input_audio_buffer.committed"] = [this](const ordered_json& event) {
        // Committed (by the server's voice detection, or our commit): committing again would
        // find an empty buffer.
        uncommitted_chunks_ = 0;
        if (recording_active_) {
            // Tells `stop_recording` to wait for a transcript although there is nothing left to
            // commit.
            server_commit_pending_ = true;
            const std::string item = text_member(event, "item_id", "");
            if (!item.empty()) {
                // The ids let the completed handler below recognise the transcripts of this
                // recording.
                committed_items_.push_back(item);
            }
        }
        logger_.debug("Input audio buffer committed");
    };
    handlers_[key(RealtimeEventType::CONVERSATION_ITEM_INPUT_AUDIO_TRANSCRIPTION_DELTA)] =
        [this](const ordered_json& event) {
            const std::string delta = text_member(event, "delta", "");
            // The user's speech stays out of the log: its size only.
            logger_.debug(fmt::format("Audio transcription delta ({} bytes)", delta.size()));
            append_transcript(delta);
        };
    handlers_[key(RealtimeEventType::CONVERSATION_ITEM_INPUT_AUDIO_TRANSCRIPTION_COMPLETED)] =
        [this](const ordered_json& event) {
            std::string transcript = text_member(event, "transcript", "");
            logger_.info(
                fmt::format("Audio transcription completed ({} bytes)", transcript.size()));
            const std::string item = text_member(event, "item_id", "");
            // Drops a transcript only when its item is known not to be of this recording. With
            // items A and B committed, one for C is dropped; when the event has no id, or no
            // commit has been noted yet, it is accepted.
            if (!item.empty() && !committed_items_.empty() &&
                std::find(committed_items_.begin(), committed_items_.end(), item) ==
                    committed_items_.end()) {
                logger_.info("Dropped the transcript of an earlier recording");
                return;
            }
            if (transcript.empty()) {
                // Nothing is queued for an empty result. With the flag cleared, a later
                // `stop_recording` that has nothing to commit and nothing queued returns at once.
                server_commit_pending_ = false;
                logger_.warning("Audio transcription completed but result is empty");
                return;
            }
            if (transcript.size() > MAX_TRANSCRIPT_BYTES) {
                transcript.resize(MAX_TRANSCRIPT_BYTES);
            }
            // The completed text replaces the gathered deltas. It is copied here because the next
            // line moves it away.
            current_transcript_ = transcript;
            queue_transcript(std::move(transcript));
        };
    handlers_[key(RealtimeEventType::ERROR)] = [this](const ordered_json& event) {
        handle_error_event(event);
    };
}

// Logs the server's error and keeps its text in `last_server_error_`. Only the two types compared
// at the end close the connection; after other errors the session goes on.
void RealtimeClient::handle_error_event(const ordered_json& event) {
    // A named object, because `error` below is a reference and needs something to refer to when
    // the event has no error object; the fallback texts then apply.
    const ordered_json empty = ordered_json::object();
    const auto it = event.find("error");
    const ordered_json& error = it != event.end() && it->is_object() ? *it : empty;
    // Kept as the server sent it for the comparison below, and cleaned only where it is logged.
    const std::string error_type = text_member(error, "type", "unknown");
    // The server's texts as they may be logged and shown: a key it echoes is not repeated, and
    // line breaks cannot start a log line of their own.
    const std::string error_message = from_server(text_member(error, "message", "Unknown error"));
    const std::string error_code = from_server(text_member(error, "code", ""));
    logger_.error(fmt::format("OpenAI API error [{}]: {}", from_server(error_type), error_message));
    if (!error_code.empty()) {
        logger_.error("   Error code: " + error_code);
    }
    logger_.error("   Complete error event: " + from_server(serialize_event(event)));
    ++stats_.errors_count;
    last_server_error_ = error_message;
    if (error_type == "invalid_request_error" || error_type == "authentication_error") {
        logger_.error("Critical error, will disconnect");
        // Cleared before the close, so no more audio is sent during the closing handshake; the
        // loop flags follow in `on_disconnected`.
        is_connected_ = false;
        if (websocket_) {
            websocket_->close();
        }
    }
}

// Corrects the state as well as reporting it: `is_connected_` can lag behind the socket, and a
// closed socket clears it here.
bool RealtimeClient::is_connection_healthy() {
    if (!is_connected_ || !websocket_) {
        logger_.debug("连接检查: is_connected=False 或 websocket=None");
        return false;
    }
    if (socket_closed()) {
        logger_.warning("WebSocket已关闭但is_connected仍为True，修正状态");
        is_connected_ = false;
        return false;
    }
    if (loop_done_) {
        logger_.warning("消息处理任务已结束，连接可能有问题");
    }
    return true;
}

// Takes a snapshot and changes nothing. An empty Value means not applicable: `websocket_closed`
// without a socket, and the two handler entries until a connection has been established. Of the
// key only the length is given.
ValueMap RealtimeClient::get_connection_diagnostics() const {
    ValueMap stats{{"messages_sent", static_cast<long long>(stats_.messages_sent)},
                   {"messages_received", static_cast<long long>(stats_.messages_received)},
                   {"audio_chunks_sent", static_cast<long long>(stats_.audio_chunks_sent)},
                   {"transcripts_received", static_cast<long long>(stats_.transcripts_received)},
                   {"errors_count", static_cast<long long>(stats_.errors_count)}};
    ValueMap diagnostics;
    diagnostics.insert_or_assign("is_connected", is_connected_);
    diagnostics.insert_or_assign("websocket_exists", static_cast<bool>(websocket_));
    diagnostics.insert_or_assign("websocket_closed", websocket_ ? Value(socket_closed()) : Value());
    diagnostics.insert_or_assign("message_handler_running",
                                 loop_started_ ? Value(loop_running_) : Value());
    diagnostics.insert_or_assign("message_handler_done",
                                 loop_started_ ? Value(loop_done_) : Value());
    diagnostics.insert_or_assign("stats", std::move(stats));
    diagnostics.insert_or_assign("api_key_length",
                                 static_cast<long long>(api_key_ ? api_key_->size() : 0));
    diagnostics.insert_or_assign("base_url", base_url_);
    diagnostics.insert_or_assign("model", config_.model);
    // The entry exists only once the loop has ended, so readers of the map must allow for its
    // absence.
    if (loop_done_) {
        diagnostics.insert_or_assign("message_handler_exception",
                                     loop_exception_ ? Value(*loop_exception_) : Value());
    }
    return diagnostics;
}

}  // namespace dorvella::voice
