#pragma once

// Dictation's service: one recording at a time combines the microphone (AudioProcessor) and the
// realtime transcription client (RealtimeClient). A start connects (once; the connection stays
// open between recordings), clears the server's audio buffer, opens the microphone and streams
// its chunks from a timer; a stop closes the microphone, commits and waits for the transcript.
// Errors are typed, and a small retry policy (connection back-off 2, 4, 8 s) delays the answer
// of a failing start before the next attempt may try again.
//
// The service reports facts, one recording by its number: started, the transcript so far, the
// final transcript, or why it failed (a sentence for the user). What the dictation means for
// the window (its states, where the text goes, the time limit) its model decides.
//
// Threads: a QObject that lives on a thread of its own, the voice thread, with the WebSocket,
// the microphone and every piece of its mutable state. The constructor starts the thread and
// touches no device and no network. The thread that built the service (the owner, the main
// thread) asks with start_recording, stop_recording, cancel_recording and settings_changed,
// which return at once; the answers are signals, delivered queued on the receivers' threads.
// A recording is cancelled with the CancellationToken the owner passes to its start (the one
// the background calls use, utils/cancellation.h): the token ends the recording's waits at once
// (the connection, the back-off, the transcript), and nothing is reported for a cancelled
// recording. Requests that arrive while an operation waits run after it, in order. `cleanup`
// ends every wait and the recording, releases the client and the microphone and stops the
// thread; the next start starts it again. `state`, `is_available`, `config`, `last_error` and
// `get_stats` may be read from any thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/hotkey_config.h"
#include "services/user_messages.h"
#include "services/voice/audio_processor.h"
#include "services/voice/realtime_client.h"
#include "utils/cancellation.h"

class QThread;
class QTimer;

namespace dorvella {
class ConfigManager;
class Logger;
}  // namespace dorvella

namespace dorvella::voice {

enum class VoiceState { IDLE, CONNECTING, RECORDING, PROCESSING, ERROR };

// "idle", "connecting", "recording", "processing", "error".
std::string_view state_value(VoiceState state);

class VoiceError : public std::runtime_error {
public:
    enum class Type {
        CONNECTION_ERROR,
        AUDIO_ERROR,
        API_ERROR,
        PERMISSION_ERROR,
        TIMEOUT_ERROR,
        PROCESSING_ERROR,
    };

    VoiceError(Type error_type, std::string message,
               std::optional<std::string> details = std::nullopt);

    Type error_type() const { return error_type_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& details() const { return details_; }

private:
    Type error_type_;
    std::string message_;
    std::optional<std::string> details_;
};

// "connection_error", "audio_error", "api_error", "permission_error", "timeout_error",
// "processing_error".
std::string_view error_type_value(VoiceError::Type type);

// The user's sentence for an error.
std::string dictation_error_text(const VoiceError& error);

// What the user is told when there is no key for the realtime API.
inline constexpr std::string_view NO_KEY_MESSAGE = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages", "Set an OpenAI key in Settings > Provider Keys to dictate");
// What the user is told when no microphone can be opened.
inline constexpr std::string_view NO_MICROPHONE_MESSAGE =
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "No microphone was found");
// What the user is told when dictation is turned off.
inline constexpr std::string_view DICTATION_OFF_MESSAGE =
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "Dictation is turned off in Settings > General");
// What the user is told when the transcript does not come in time.
inline constexpr std::string_view NO_TRANSCRIPT_MESSAGE =
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The speech server did not send the text in time");

struct VoiceConfig {
    bool enabled = true;
    int api_timeout = 30;
    int max_recording_time = 60;
    double auto_stop_silence = 2;
    std::string audio_quality = "standard";
    std::string language = "auto";
    // A modifier combination: a bare function key would be taken from every application.
    std::string hotkey = std::string(DEFAULT_VOICE_HOTKEY);
    double recording_loop_interval = 0.01;  // seconds between two looks at the microphone
    double transcription_timeout = 15.0;    // seconds
    double connection_retry_delay = 2.0;    // seconds; base of the back-off
    double api_retry_delay = 1.0;           // seconds
    int max_retries = 3;
};

// The retry policy: whether an error should be retried, after waiting the back-off.
class ErrorHandler {
public:
    using Sleeper = std::function<void(std::chrono::duration<double> delay)>;

    ErrorHandler(const VoiceConfig& config, Sleeper sleeper);

    // True: retry (after the wait); false: give up.
    bool handle_error(const VoiceError& error);
    void reset_retry_counts();

private:
    Logger& logger_;
    const VoiceConfig& config_;
    Sleeper sleeper_;
    std::map<std::string, int> retry_counts_;
};

struct VoiceStats {
    std::int64_t sessions_count = 0;
    std::int64_t success_count = 0;
    std::int64_t error_count = 0;
    double total_recording_time = 0.0;  // seconds of completed recordings
};

// The reason a Base64 chunk may not be sent ("Base64 audio data is empty.", "Base64 decoding
// failed: ...", "Data is empty after Base64 decoding.", "Audio data length is insufficient: n <
// 4800 bytes."), or nothing for a chunk of at least 100 ms.
std::optional<std::string> check_audio_chunk(std::string_view audio_base64);

// The realtime WebSocket base address for a gateway address: a trailing "/v1" or "/v1/" goes,
// http becomes ws, https wss, and an address without either gets "ws://" in front.
std::string websocket_base_from_gateway(std::string gateway_url);

// Why the key may not be sent to `websocket_base` (an unencrypted ws:// address that is not on
// this machine), as a sentence for the user; nothing when it may.
std::optional<std::string> refuse_cleartext_key(const std::string& websocket_base);

// Collaborator settings; the defaults are those of the program.
struct VoiceServiceOptions {
    // Starting values; the `voice` settings are read over them.
    VoiceConfig config;
    // The microphone settings (the default audio configuration when empty).
    std::optional<AudioConfig> audio_config;
    RealtimeTimings realtime_timings;
    // The pause between connecting and the health check.
    std::chrono::milliseconds health_check_delay{500};
    // The back-off wait of the retry policy; by default a wait on the voice thread's event loop
    // that a cancel or cleanup ends early.
    ErrorHandler::Sleeper retry_sleeper;
};

class VoiceService : public QObject {
    Q_OBJECT

public:
    // Starts the voice thread; touches no device and no network. `config_manager` (may be null)
    // must outlive the service.
    explicit VoiceService(ConfigManager* config_manager = nullptr,
                          VoiceServiceOptions options = {});
    ~VoiceService() override;

    VoiceService(const VoiceService&) = delete;
    VoiceService& operator=(const VoiceService&) = delete;

    // --- the owner's requests; each returns at once ---

    // Starts recording `recording` (connecting on first use). `token` cancels it.
    void start_recording(quint64 recording, CancellationToken token);
    // Stops the recording; its transcript (or failure) follows.
    void stop_recording(quint64 recording);
    // Ends the recording without its transcript (its token should be cancelled already).
    void cancel_recording(quint64 recording);
    // The settings changed: the next start reads them again.
    void settings_changed();
    // Ends the recording and every wait, releases everything and stops the voice thread;
    // returns once it has stopped.
    void cleanup();

    // --- any thread ---

    VoiceStats get_stats() const;
    VoiceState state() const { return state_.load(); }
    bool is_available() const;
    VoiceConfig config() const;
    // The last error the service met (retried or not).
    std::optional<VoiceError> last_error() const;

signals:
    void recording_started(quint64 recording);
    // The transcript so far while the server transcribes.
    void partial_text(quint64 recording, const QString& text);
    // The transcript of a stopped recording (empty when nothing was said).
    void final_text(quint64 recording, const QString& text);
    // The recording could not start, broke off or gave no transcript; why, for the user.
    void recording_failed(quint64 recording, const QString& error);
    void state_changed(dorvella::voice::VoiceState from, dorvella::voice::VoiceState to);

private:
    struct Request {
        enum class Kind { Start, Stop, Cancel } kind;
        quint64 recording = 0;
        CancellationToken token;
    };
    struct Recording {
        quint64 id = 0;
        CancellationToken token;
        bool capturing = false;  // started: the microphone is open and the loop runs
        bool stopping = false;   // stopped: waiting for the transcript
        std::chrono::steady_clock::time_point started_at;
    };

    // Voice thread.
    void post(Request request);
    void handle(const Request& request);
    // Runs the requests deferred while an operation waited, then a cleanup asked meanwhile.
    void drain();
    void run(const Request& request);
    void do_start(quint64 id, const CancellationToken& token);
    void do_stop(quint64 id);
    void do_cancel(quint64 id);
    void end_recording();
    bool do_initialize();
    void read_voice_settings();
    std::optional<std::string> get_api_key();
    std::string get_websocket_base_url();
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool aborted() const;
    void set_state(VoiceState state);
    // Counts, logs and applies the retry policy; the user's sentence for the error.
    QString handle_error(const VoiceError& error);
    void log_error_diagnostics();
    // Reports the failure of `id` unless it was cancelled.
    void fail(quint64 id, const CancellationToken& token, const QString& error);
    void loop_step();
    void send_captured_audio();
    void stop_loop();
    void release();

    Logger& logger_;
    ConfigManager* config_manager_;
    VoiceServiceOptions options_;
    std::unique_ptr<QThread> thread_;

    mutable std::mutex mutex_;  // config_, stats_ and last_error_
    VoiceConfig config_;
    VoiceStats stats_;
    std::optional<VoiceError> last_error_;
    std::atomic<VoiceState> state_{VoiceState::IDLE};
    std::atomic<bool> settings_stale_{true};
    std::atomic<bool> shutting_down_{false};

    // Voice thread only.
    ErrorHandler error_handler_;
    std::unique_ptr<AudioProcessor> processor_;
    std::unique_ptr<RealtimeClient> client_;
    std::optional<Recording> current_;
    QTimer* loop_timer_ = nullptr;
    std::int64_t loop_sent_ = 0;
    int loop_failures_ = 0;
    bool busy_ = false;  // an operation runs (and may wait with nested events)
    bool release_when_done_ = false;
    std::deque<Request> deferred_;
};

}  // namespace dorvella::voice

Q_DECLARE_METATYPE(dorvella::voice::VoiceState)
