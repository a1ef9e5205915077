#pragma once

// The single entry to dictation: one recording session combines the microphone (AudioProcessor)
// and the realtime transcription client (RealtimeClient). Start connects, clears the server's
// audio buffer, starts the microphone and streams chunks from a recording loop; stop stops the
// microphone, commits and waits for the transcript, which goes to `on_transcription`. A voice
// state with observers, error types and a small retry policy (connection back-off 2, 4, 8 s)
// decide whether an error ends the session.
//
// Threads: constructing the service touches no audio device and no network. The first
// asynchronous operation starts the voice thread, which owns its own Qt event loop, the
// WebSocket, the microphone and every piece of the service's mutable state. The public
// operations queue a job there and return a future; jobs run one after the other, and their
// waits keep the voice thread's event loop serving (frames, timers, the recording loop).
// Never wait on a returned future on the voice thread itself (from a callback).
// The callbacks run on the voice thread; a Qt user moves their effect to its own thread.
// `cleanup` may be called from any other thread: it ends running waits and the recording,
// releases everything and returns once the voice thread has stopped (the stream callback's
// last block, about 100 ms, is the longest wait). `state`, `is_available` and `get_stats` may
// be read from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/hotkey_config.h"
#include "services/voice/audio_processor.h"
#include "services/voice/realtime_client.h"
#include "utils/value.h"

namespace dorvella {
class ConfigManager;
}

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

// What the user is told when there is no key for the realtime API.
inline constexpr std::string_view NO_KEY_MESSAGE =
    "Set an OpenAI key in Settings > Provider Keys to dictate";
// What the user is told when no microphone can be opened.
inline constexpr std::string_view NO_MICROPHONE_MESSAGE = "No microphone was found";

struct VoiceConfig {
    bool enabled = true;
    int api_timeout = 30;
    int max_recording_time = 60;
    double auto_stop_silence = 2;
    std::string audio_quality = "standard";
    std::string language = "auto";
    // A modifier combination: a bare function key would be taken from every application.
    std::string hotkey = std::string(DEFAULT_VOICE_HOTKEY);
    double recording_loop_interval = 0.01;  // seconds; twice this is the chunk wait
    double transcription_timeout = 15.0;    // seconds
    double connection_retry_delay = 2.0;    // seconds; base of the back-off
    double api_retry_delay = 1.0;           // seconds
    int max_retries = 3;
    double min_recording_duration = 0.5;
    double max_silence_duration = 3.0;
    int audio_buffer_size = 1024;

    bool validate() const;
};

// The current voice state and its observers, called with (old, new) on every change.
class StateManager {
public:
    using Callback = std::function<void(VoiceState old_state, VoiceState new_state)>;

    VoiceState state() const { return state_.load(); }
    void set_state(VoiceState new_state);
    // Returns an id for remove_callback.
    int add_callback(Callback callback);
    void remove_callback(int id);

private:
    std::atomic<VoiceState> state_{VoiceState::IDLE};
    mutable std::mutex mutex_;
    std::vector<std::pair<int, Callback>> callbacks_;
    int next_id_ = 1;
};

// The retry policy: whether an error should be retried, after waiting the back-off.
class ErrorHandler {
public:
    using Sleeper = std::function<void(std::chrono::duration<double> delay)>;

    ErrorHandler(const VoiceConfig& config, Sleeper sleeper);

    int max_retries() const { return config_.max_retries; }
    // True: retry (after the wait); false: give up.
    bool handle_error(const VoiceError& error);
    void reset_retry_counts();
    // Retries so far per kind ("connection", "api").
    std::map<std::string, int> retry_counts() const;

private:
    Logger& logger_;
    const VoiceConfig& config_;
    Sleeper sleeper_;
    mutable std::mutex mutex_;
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
    // Starting values; `initialize` takes the `voice` settings over them.
    VoiceConfig config;
    // The microphone settings (the default audio configuration when empty).
    std::optional<AudioConfig> audio_config;
    RealtimeTimings realtime_timings;
    // The pause between connecting and the health check.
    std::chrono::milliseconds health_check_delay{500};
    // The back-off wait of the retry policy; by default a wait on the voice thread's event loop
    // that `cleanup` ends early.
    ErrorHandler::Sleeper retry_sleeper;
};

class VoiceService;

// A recording that started; stopping it (explicitly or by destruction) hands the transcript to
// `on_transcription`. Destruction does not wait for the transcript.
class RecordingSession {
public:
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Stops the recording now (if it is still on) and gives the transcript.
    std::future<std::optional<std::string>> finish();

private:
    friend class VoiceService;
    explicit RecordingSession(VoiceService& service) : service_(service) {}
    VoiceService& service_;
    bool finished_ = false;
};

class VoiceService {
public:
    using TranscriptionCallback = std::function<void(const std::string& text)>;
    using ErrorCallback = std::function<void(const VoiceError& error)>;
    using StateCallback = StateManager::Callback;
    // The transcript so far while the server transcribes (on the voice thread).
    using PartialCallback = std::function<void(const std::string& text)>;

    // Touches no device, no network and starts no thread. `config_manager` (may be null) must
    // outlive the service.
    explicit VoiceService(ConfigManager* config_manager = nullptr,
                          VoiceServiceOptions options = {});
    ~VoiceService();

    VoiceService(const VoiceService&) = delete;
    VoiceService& operator=(const VoiceService&) = delete;

    std::future<bool> initialize();
    std::future<bool> start_recording();
    // The transcript (possibly empty) or nothing after a time-out or a failure.
    std::future<std::optional<std::string>> stop_recording();
    // Starts a recording; the future raises VoiceError (AUDIO_ERROR, "Unable to start recording
    // session.") when it cannot.
    std::future<std::unique_ptr<RecordingSession>> recording_session();
    // Stops a recording, disconnects in order and releases the microphone; the thread stays.
    std::future<void> async_cleanup();
    // Releases everything without the orderly disconnect and stops the voice thread.
    void cleanup();

    std::future<ValueMap> get_diagnostic_info();
    VoiceStats get_stats() const;
    VoiceState state() const;
    bool is_available() const;
    VoiceConfig config() const;

    void set_on_transcription(TranscriptionCallback callback);
    void set_on_error(ErrorCallback callback);
    void set_on_state_change(StateCallback callback);
    void set_on_partial_transcription(PartialCallback callback);
    // The last error the service met (retried or not), for the user.
    std::optional<VoiceError> last_error() const;

    StateManager& state_manager();
    ErrorHandler& error_handler();

private:
    friend class RecordingSession;
    std::future<std::optional<std::string>> finish_session();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorvella::voice
