#pragma once

// Client of the realtime speech API ("realtime=v1") over a WebSocket.
//
// It opens the connection with a bearer key, configures the session (PCM16 input, Whisper
// transcription; no voice activity detection by default, so the server never commits the audio
// or answers by itself and a recording gives exactly one transcript), streams Base64 audio into
// the server's input buffer, commits it when the recording stops and collects the transcript
// from the events the server sends back. The model's own replies (response.*) are kept apart
// from the transcript and never returned as one. A transcript that arrives when no recording
// waits for it (a late one) is dropped, so a recording never returns an earlier one's text.
//
// Limits: an incoming message is at most 1 MiB (a larger one closes the connection), the
// transcript and the reply at most 64 KiB each, and at most 8 transcripts wait in the queue.
// The user's speech never reaches the log, at no level: transcripts, their parts and messages
// that cannot be read are logged by their sizes. Texts of the server (error events, close
// reasons) are logged and reported with the key replaced by REDACTED_KEY and control characters
// escaped, cut to MAX_LOGGED_SERVER_TEXT characters.
//
// Threads: the client is used from one thread with a Qt event loop (the voice thread). Its
// waits run nested event loops through the given WaitFunction, so frames keep arriving while an
// operation waits; the transcript, the response queue and the statistics therefore need no
// lock. The key travels only in the Authorization header: never in the URL, a log line or the
// diagnostics (which report its length).

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/voice/event_wait.h"
#include "utils/value.h"

class QTimer;

namespace dorvella {
class Logger;
}

namespace dorvella::voice {

class WebSocketConnection;

enum class RealtimeEventType {
    SESSION_CREATED,
    SESSION_UPDATED,
    INPUT_AUDIO_BUFFER_APPEND,
    INPUT_AUDIO_BUFFER_COMMIT,
    INPUT_AUDIO_BUFFER_CLEAR,
    CONVERSATION_ITEM_CREATED,
    CONVERSATION_ITEM_TRUNCATED,
    CONVERSATION_ITEM_INPUT_AUDIO_TRANSCRIPTION_DELTA,
    CONVERSATION_ITEM_INPUT_AUDIO_TRANSCRIPTION_COMPLETED,
    RESPONSE_CREATED,
    RESPONSE_DONE,
    RESPONSE_OUTPUT_ITEM_ADDED,
    RESPONSE_OUTPUT_ITEM_DONE,
    RESPONSE_CONTENT_PART_ADDED,
    RESPONSE_CONTENT_PART_DONE,
    RESPONSE_TEXT_DELTA,
    RESPONSE_TEXT_DONE,
    RESPONSE_AUDIO_TRANSCRIPT_DELTA,
    RESPONSE_AUDIO_TRANSCRIPT_DONE,
    RESPONSE_AUDIO_DELTA,
    RESPONSE_AUDIO_DONE,
    ERROR,
};

// The event's `type` text, e.g. "input_audio_buffer.append".
std::string_view event_type_value(RealtimeEventType type);

struct TurnDetection {
    std::string type = "server_vad";
    double threshold = 0.5;
    int prefix_padding_ms = 300;
    int silence_duration_ms = 500;
};

// Limits on what the server can make the client keep.
inline constexpr std::int64_t MAX_INCOMING_MESSAGE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_TRANSCRIPT_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_QUEUED_TRANSCRIPTS = 8;
inline constexpr std::size_t MAX_LOGGED_SERVER_TEXT = 500;
inline constexpr std::string_view REDACTED_KEY = "[key]";

struct RealtimeConfig {
    std::string model = "gpt-4o-realtime-preview-2024-10-01";
    std::vector<std::string> modalities = {"text", "audio"};
    std::string instructions =
        "You are a helpful assistant. Please transcribe the audio input accurately.";
    std::string voice = "alloy";
    std::string input_audio_format = "pcm16";
    std::string output_audio_format = "pcm16";
    std::string input_audio_transcription_model = "whisper-1";
    // The spoken language as an ISO-639-1 code; empty: the server detects it.
    std::string transcription_language;
    // Off (sent as null): dictation commits the audio itself when the recording stops.
    std::optional<TurnDetection> turn_detection;
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    double temperature = 0.8;
    int max_response_output_tokens = 4096;
};

// The public realtime endpoint used when no base address is given.
inline constexpr std::string_view OFFICIAL_REALTIME_BASE_URL = "wss://api.openai.com";

// One line of JSON with ", " and ": " as separators and every non-ASCII character as a \u
// escape (surrogate pairs above U+FFFF); members in their stored order.
std::string serialize_event(const nlohmann::ordered_json& event);

// The `session.update` event for `config`.
nlohmann::ordered_json session_update_event(const RealtimeConfig& config);

struct RealtimeStats {
    std::int64_t messages_sent = 0;
    std::int64_t messages_received = 0;
    std::int64_t audio_chunks_sent = 0;
    std::int64_t transcripts_received = 0;
    std::int64_t errors_count = 0;
};

// Time limits of the client; the defaults are those of the program.
struct RealtimeTimings {
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds ping_interval{20000};
    std::chrono::milliseconds pong_timeout{10000};
    std::chrono::milliseconds close_timeout{10000};
    std::chrono::milliseconds response_timeout{15000};
    std::chrono::milliseconds startup_check_delay{100};
};

// Raised by the audio senders when the connection turned out closed.
class ConnectionClosedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RealtimeClient : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const nlohmann::ordered_json& event)>;
    // The transcript so far, each time a transcription delta extends it.
    using PartialHandler = std::function<void(const std::string& transcript_so_far)>;

    // Sets up the state and the built-in handlers; opens nothing. `wait` defaults to
    // wait_with_events without an abort flag.
    explicit RealtimeClient(std::optional<std::string> api_key,
                            std::optional<std::string> base_url = std::nullopt,
                            RealtimeTimings timings = {}, WaitFunction wait = {},
                            QObject* parent = nullptr);
    ~RealtimeClient() override;

    bool connect();
    void disconnect();

    // Raise after logging when the frame cannot be sent.
    void send_audio(const QByteArray& audio_data);
    void send_audio_base64(const std::string& audio_base64);

    void start_recording();
    // Commits the audio and waits for the next transcript; the text accumulated from delta
    // events, or the empty text, when none comes in time.
    std::string stop_recording();
    // The same, for a caller whose own limit `caller_limit` started before the commit: when
    // that limit ends before the client's own wait (it is not longer), a missing transcript
    // gives nothing instead of the partial text.
    std::optional<std::string> stop_recording(std::chrono::milliseconds caller_limit);

    // Ends the recording without a transcript: the server drops the audio it holds, and what
    // it still sends for this recording is late.
    void cancel_recording();

    void set_on_partial_transcript(PartialHandler handler) { on_partial_ = std::move(handler); }

    RealtimeStats get_stats() const { return stats_; }
    void reset_stats() { stats_ = {}; }

    ValueMap get_connection_diagnostics() const;
    bool is_connection_healthy();

    bool is_connected() const { return is_connected_; }
    // {base_url}/v1/realtime?model={model}
    std::string realtime_url() const;
    const std::string& current_transcript() const { return current_transcript_; }
    std::size_t queued_transcripts() const { return response_queue_.size(); }
    const RealtimeConfig& config() const { return config_; }
    // Takes effect with the next connection's session.
    void set_transcription_language(std::string language) {
        config_.transcription_language = std::move(language);
    }
    // The model's reply text of the last response (never part of a transcript).
    const std::string& last_reply() const { return reply_; }
    // Why the last connect() failed ("Connection refused"); empty after a success.
    const std::string& last_connect_error() const { return last_connect_error_; }
    // The message of the server's last error event on this connection (key redacted, control
    // characters escaped).
    const std::optional<std::string>& last_server_error() const { return last_server_error_; }

    // `text` of the server, safe for a log line or a message: the key replaced, control
    // characters escaped, cut to MAX_LOGGED_SERVER_TEXT characters.
    std::string from_server(std::string_view text) const;

private:
    std::optional<std::string> stop_recording_impl(std::optional<std::chrono::milliseconds> limit);
    void send_event(const nlohmann::ordered_json& event);
    void register_builtin_handlers();
    void dispatch(const nlohmann::ordered_json& event);
    void handle_error_event(const nlohmann::ordered_json& event);
    void queue_transcript(std::string text);
    void append_transcript(const std::string& delta);

    void on_connected();
    void on_text_message(const QString& message);
    void on_disconnected();
    void on_ping_timer();
    void on_pong();
    void start_message_loop();
    void end_message_loop();
    void drop_socket();
    bool socket_closed() const;

    Logger& logger_;
    std::optional<std::string> api_key_;
    std::string base_url_;
    RealtimeTimings timings_;
    WaitFunction wait_;
    RealtimeConfig config_;

    QPointer<WebSocketConnection> websocket_;
    QTimer* ping_timer_ = nullptr;
    QTimer* pong_timer_ = nullptr;
    bool is_connected_ = false;
    bool socket_ended_ = false;  // the socket of the current attempt failed or closed

    // The message loop: running from the connection's opening to its end.
    bool loop_started_ = false;
    bool loop_running_ = false;
    bool loop_done_ = false;
    std::optional<std::string> loop_exception_;
    std::int64_t message_count_ = 0;

    std::map<std::string, EventHandler, std::less<>> handlers_;
    std::deque<std::string> response_queue_;
    std::string current_transcript_;
    std::string reply_;
    std::optional<std::string> last_server_error_;
    std::string last_connect_error_;
    PartialHandler on_partial_;
    // From start_recording until its stop returns; transcripts at other times are late.
    bool recording_active_ = false;
    // Audio appended since the last commit (ours or the server's).
    std::int64_t uncommitted_chunks_ = 0;
    // Items the server committed during this recording, and whether one awaits its transcript.
    std::vector<std::string> committed_items_;
    bool server_commit_pending_ = false;
    RealtimeStats stats_;
};

}  // namespace dorvella::voice
