#include "services/voice/voice_service.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <deque>

#include "config/config_manager.h"
#include "services/voice/crypto_utils.h"
#include "services/voice/event_wait.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella::voice {

namespace {

// The gateway address used when the settings name none.
constexpr std::string_view kDefaultGatewayUrl = "http://localhost:3000/v1";
// The settings key of the realtime key (protected like every `*_api_key`).
constexpr std::size_t kMinChunkBytes = 4800;
constexpr int kMaxLoopFailures = 10;

std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string_view state_value(VoiceState state) {
    switch (state) {
        case VoiceState::IDLE:
            return "idle";
        case VoiceState::CONNECTING:
            return "connecting";
        case VoiceState::RECORDING:
            return "recording";
        case VoiceState::PROCESSING:
            return "processing";
        case VoiceState::ERROR:
            return "error";
    }
    return "idle";
}

std::string_view error_type_value(VoiceError::Type type) {
    switch (type) {
        case VoiceError::Type::CONNECTION_ERROR:
            return "connection_error";
        case VoiceError::Type::AUDIO_ERROR:
            return "audio_error";
        case VoiceError::Type::API_ERROR:
            return "api_error";
        case VoiceError::Type::PERMISSION_ERROR:
            return "permission_error";
        case VoiceError::Type::TIMEOUT_ERROR:
            return "timeout_error";
        case VoiceError::Type::PROCESSING_ERROR:
            return "processing_error";
    }
    return "processing_error";
}

VoiceError::VoiceError(Type error_type, std::string message, std::optional<std::string> details)
    : std::runtime_error(message),
      error_type_(error_type),
      message_(std::move(message)),
      details_(std::move(details)) {}

bool VoiceConfig::validate() const {
    return transcription_timeout > 0 && max_recording_time > 0 && recording_loop_interval > 0;
}

// --- StateManager ---------------------------------------------------------------------------

void StateManager::set_state(VoiceState new_state) {
    const VoiceState old_state = state_.exchange(new_state);
    if (old_state == new_state) {
        return;
    }
    std::vector<std::pair<int, Callback>> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = callbacks_;
    }
    for (const auto& [id, callback] : callbacks) {
        try {
            callback(old_state, new_state);
        } catch (const std::exception& e) {
            get_logger("voice_service")
                .error(fmt::format("State callback execution failed: {}", e.what()));
        }
    }
}

int StateManager::add_callback(Callback callback) {
    std::lock_guard lock(mutex_);
    const int id = next_id_++;
    callbacks_.emplace_back(id, std::move(callback));
    return id;
}

void StateManager::remove_callback(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

// --- ErrorHandler ---------------------------------------------------------------------------

ErrorHandler::ErrorHandler(const VoiceConfig& config, Sleeper sleeper)
    : logger_(setup_logger("voice_service")), config_(config), sleeper_(std::move(sleeper)) {}

bool ErrorHandler::handle_error(const VoiceError& error) {
    logger_.error(
        fmt::format("Voice error: {} - {}", error_type_value(error.error_type()), error.message()));
    std::string kind;
    double delay = 0.0;
    switch (error.error_type()) {
        case VoiceError::Type::CONNECTION_ERROR:
            kind = "connection";
            break;
        case VoiceError::Type::API_ERROR:
            kind = "api";
            break;
        default:
            return false;
    }
    {
        std::lock_guard lock(mutex_);
        const int attempts = retry_counts_[kind];
        if (attempts >= config_.max_retries) {
            return false;
        }
        retry_counts_[kind] = attempts + 1;
        delay = kind == "connection" ? config_.connection_retry_delay * std::pow(2.0, attempts)
                                     : config_.api_retry_delay;
    }
    sleeper_(std::chrono::duration<double>(delay));
    return true;
}

void ErrorHandler::reset_retry_counts() {
    std::lock_guard lock(mutex_);
    retry_counts_.clear();
}

std::map<std::string, int> ErrorHandler::retry_counts() const {
    std::lock_guard lock(mutex_);
    return retry_counts_;
}

// --- helpers ----------------------------------------------------------------------------------

std::optional<std::string> check_audio_chunk(std::string_view audio_base64) {
    if (audio_base64.empty()) {
        return std::string("Base64 audio data is empty.");
    }
    const std::optional<QByteArray> decoded = CryptoUtils::decode_base64(audio_base64);
    if (!decoded) {
        return std::string("Base64 decoding failed: the text is not valid Base64");
    }
    if (decoded->isEmpty()) {
        return std::string("Data is empty after Base64 decoding.");
    }
    if (static_cast<std::size_t>(decoded->size()) < kMinChunkBytes) {
        return fmt::format("Audio data length is insufficient: {} < {} bytes.", decoded->size(),
                           kMinChunkBytes);
    }
    return std::nullopt;
}

std::string websocket_base_from_gateway(std::string url) {
    if (ends_with(url, "/v1")) {
        url.resize(url.size() - 3);
    } else if (ends_with(url, "/v1/")) {
        url.resize(url.size() - 4);
    }
    if (starts_with(url, "http://")) {
        return "ws://" + url.substr(7);
    }
    if (starts_with(url, "https://")) {
        return "wss://" + url.substr(8);
    }
    return "ws://" + url;
}

std::optional<std::string> refuse_cleartext_key(const std::string& websocket_base) {
    const QUrl url(QString::fromStdString(websocket_base));
    if (url.scheme() != QStringLiteral("ws")) {
        return std::nullopt;
    }
    const QString host = url.host();
    const QHostAddress address(host);
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && address.isLoopback())) {
        return std::nullopt;
    }
    return fmt::format(
        "Dictation is off: the gateway {} is not encrypted (http), and the key would travel in "
        "clear. Use an https gateway address.",
        host.toStdString());
}

// --- VoiceService::Impl -----------------------------------------------------------------------

struct VoiceService::Impl {
    // A queued public operation: `run` on the voice thread, or `cancel` when the thread stops
    // before it ran. Both complete the operation's promise.
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };

    Impl(ConfigManager* manager, VoiceServiceOptions opts)
        : logger(setup_logger("voice_service")),
          config_manager(manager),
          options(std::move(opts)),
          config(options.config),
          error_handler(config, make_sleeper()) {
        state_manager.add_callback([this](VoiceState old_state, VoiceState new_state) {
            on_state_changed(old_state, new_state);
        });
    }

    ErrorHandler::Sleeper make_sleeper() {
        if (options.retry_sleeper) {
            return options.retry_sleeper;
        }
        return [this](std::chrono::duration<double> delay) {
            wait([] { return false; },
                 std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        };
    }

    // --- thread and jobs ---

    // A wait on the voice thread that cleanup ends early (WaitCancelled). Public jobs queued
    // meanwhile run only once the wait is over.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        ++waiting;
        struct Leave {
            Impl& impl;
            ~Leave() {
                if (--impl.waiting == 0 && !impl.job_running) {
                    impl.post_pump();
                }
            }
        } leave{*this};
        return wait_with_events(done, timeout, &abort);
    }

    void ensure_thread() {
        if (thread) {
            return;
        }
        thread = std::make_unique<QThread>();
        thread->setObjectName("voice");
        context = new QObject();
        context->moveToThread(thread.get());
        thread->start();
    }

    void enqueue(Job job) {
        std::lock_guard thread_lock(thread_mutex);
        ensure_thread();
        {
            std::lock_guard lock(queue_mutex);
            queue.push_back(std::move(job));
        }
        post_pump();
    }

    void post_pump() {
        QMetaObject::invokeMethod(
            context, [this] { pump(); }, Qt::QueuedConnection);
    }

    // Runs the next job when nothing is running or waiting on the voice thread.
    void pump() {
        if (job_running || waiting > 0) {
            return;
        }
        if (cleanup_requested) {
            cleanup_requested = false;
            run_thread_cleanup();
            return;
        }
        Job job;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) {
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
        job_running = true;
        job.run();
        job_running = false;
        post_pump();
    }

    template <typename T>
    std::future<T> run_async(std::function<T()> body,
                             std::function<void(std::promise<T>&)> cancel) {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> future = promise->get_future();
        Job job;
        job.run = [body = std::move(body), cancel, promise] {
            try {
                if constexpr (std::is_void_v<T>) {
                    body();
                    promise->set_value();
                } else {
                    promise->set_value(body());
                }
            } catch (const WaitCancelled&) {
                cancel(*promise);
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
        job.cancel = [cancel, promise] { cancel(*promise); };
        enqueue(std::move(job));
        return future;
    }

    template <typename T>
    std::future<T> run_async_value(std::function<T()> body, T neutral) {
        return run_async<T>(std::move(body),
                            [neutral](std::promise<T>& promise) { promise.set_value(neutral); });
    }

    // On the voice thread, at the top of its event loop.
    void run_thread_cleanup() {
        do_cleanup();
        std::deque<Job> left;
        {
            std::lock_guard lock(queue_mutex);
            left.swap(queue);
        }
        for (Job& job : left) {
            job.cancel();
        }
        QThread::currentThread()->quit();
    }

    void cleanup_from_outside() {
        std::lock_guard thread_lock(thread_mutex);
        if (!thread) {
            do_cleanup();
            return;
        }
        if (QThread::currentThread() == thread.get()) {
            // From a callback on the voice thread: the thread stops once the callback is done.
            abort = true;
            cleanup_requested = true;
            return;
        }
        abort = true;
        QMetaObject::invokeMethod(
            context,
            [this] {
                cleanup_requested = true;
                pump();
            },
            Qt::QueuedConnection);
        thread->wait();
        delete context;
        context = nullptr;
        thread.reset();
        abort = false;
        {
            // Jobs queued after the cleanup was handed over.
            std::deque<Job> left;
            {
                std::lock_guard lock(queue_mutex);
                left.swap(queue);
            }
            for (Job& job : left) {
                job.cancel();
            }
        }
    }

    // --- callbacks and state ---

    void on_state_changed(VoiceState old_state, VoiceState new_state) {
        logger.debug(fmt::format("Voice state changed: {} -> {}", state_value(old_state),
                                 state_value(new_state)));
        StateCallback callback;
        {
            std::lock_guard lock(mutex);
            callback = on_state_change;
        }
        if (callback) {
            try {
                callback(old_state, new_state);
            } catch (const std::exception& e) {
                logger.error(fmt::format("State change callback execution failed: {}", e.what()));
            }
        }
    }

    VoiceConfig config_snapshot() const {
        std::lock_guard lock(mutex);
        return config;
    }

    // --- settings ---

    void read_voice_settings() {
        const ConfigManager& store = *config_manager;
        std::lock_guard lock(mutex);
        config.enabled = store.find<keys::VoiceEnabled>().value_or(config.enabled);
        config.api_timeout = store.find<keys::VoiceApiTimeout>().value_or(config.api_timeout);
        config.max_recording_time =
            store.find<keys::VoiceMaxRecordingTime>().value_or(config.max_recording_time);
        config.auto_stop_silence =
            store.find<keys::VoiceAutoStopSilence>().value_or(config.auto_stop_silence);
        config.audio_quality = store.find<keys::VoiceAudioQuality>().value_or(config.audio_quality);
        config.language = store.find<keys::VoiceLanguage>().value_or(config.language);
        config.hotkey = store.find<keys::VoiceHotkey>().value_or(config.hotkey);
    }

    std::optional<std::string> get_api_key() {
        if (config_manager == nullptr) {
            logger.error("ConfigManager is not initialized.");
            return std::nullopt;
        }
        // The voice key of its own, else the OpenAI key of the provider keys.
        for (const std::optional<std::string>& key :
             {config_manager->find<keys::VoiceApiKey>(),
              config_manager->find<keys::ProviderApiKey>("openai")}) {
            if (key && !key->empty()) {
                logger.debug(
                    fmt::format("Successfully retrieved OpenAI API key, length: {}", key->size()));
                return *key;
            }
        }
        logger.warning("OpenAI API key not found, check the OPENAI_API_KEY environment variable.");
        const char* env = std::getenv("OPENAI_API_KEY");
        if (env != nullptr && *env != '\0') {
            logger.info("Retrieved OpenAI API key directly from environment variables.");
            return std::string(env);
        }
        logger.warning("The OPENAI_API_KEY environment variable is also not set.");
        return std::nullopt;
    }

    std::string get_websocket_base_url() {
        if (config_manager == nullptr) {
            logger.warning(
                "Configuration manager is not available, using the official OpenAI endpoint.");
            return std::string(OFFICIAL_REALTIME_BASE_URL);
        }
        // The top-level address, else the one of the AI services (where users set it).
        std::string gateway(kDefaultGatewayUrl);
        for (const std::optional<std::string>& text :
             {config_manager->find<keys::VoiceGatewayUrl>(),
              config_manager->find<keys::GatewayUrl>()}) {
            if (text && !text->empty()) {
                gateway = *text;
                break;
            }
        }
        std::string ws_url = websocket_base_from_gateway(gateway);
        logger.info("Using unified proxy server real-time API endpoint: " + ws_url);
        return ws_url;
    }

    // --- operations (voice thread) ---

    bool do_initialize() {
        logger.info("Initializing voice service...");
        try {
            if (is_recording) {
                logger.warning("Already recording.");
                return false;
            }
            if (config_manager != nullptr) {
                config_manager->reload();
                read_voice_settings();
            }
            stop_loop_and_release_microphone();
            client.reset();
            std::optional<std::string> key = get_api_key();
            if (!key) {
                throw VoiceError(VoiceError::Type::PERMISSION_ERROR, std::string(NO_KEY_MESSAGE));
            }
            const std::string base_url = get_websocket_base_url();
            if (std::optional<std::string> refusal = refuse_cleartext_key(base_url)) {
                throw VoiceError(VoiceError::Type::PERMISSION_ERROR, *refusal);
            }
            try {
                processor = std::make_unique<AudioProcessor>(options.audio_config);
            } catch (const AudioInitError& audio_error) {
                throw VoiceError(VoiceError::Type::AUDIO_ERROR, std::string(NO_MICROPHONE_MESSAGE),
                                 audio_error.what());
            }
            client = std::make_unique<RealtimeClient>(
                std::move(key), base_url, options.realtime_timings,
                [this](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
                    return wait(done, timeout);
                });
            {
                const std::string language = config_snapshot().language;
                client->set_transcription_language(language == "auto" ? std::string() : language);
            }
            client->set_on_partial_transcript([this](const std::string& text) {
                PartialCallback callback;
                {
                    std::lock_guard lock(mutex);
                    callback = on_partial;
                }
                if (callback) {
                    callback(text);
                }
            });
            logger.info("Voice service initialization complete.");
            return true;
        } catch (const VoiceError& error) {
            handle_error(error);
            return false;
        } catch (const std::exception& e) {
            handle_error(
                VoiceError(VoiceError::Type::CONNECTION_ERROR,
                           fmt::format("Voice service initialization failed: {}", e.what())));
            return false;
        }
    }

    // Why the last connection attempt failed, in the socket's words ("Connection refused").
    std::string connection_problem() const {
        if (client && !client->last_connect_error().empty()) {
            return client->last_connect_error();
        }
        return "the connection could not be established";
    }

    void stop_loop_and_release_microphone() {
        cancel_recording_loop();
        if (processor) {
            processor->cleanup();
            processor.reset();
        }
    }

    bool do_start_recording() {
        const VoiceConfig cfg = config_snapshot();
        if (!cfg.enabled) {
            logger.warning("Voice function is disabled.");
            return false;
        }
        if (is_recording) {
            logger.warning("Already recording.");
            return false;
        }
        try {
            state_manager.set_state(VoiceState::CONNECTING);
            if (!client || !processor) {
                if (!do_initialize()) {
                    logger.error("Voice service initialization failed.");
                    return false;
                }
            }
            try {
                logger.info("Starting to establish API connection...");
                if (!client->connect()) {
                    logger.error("Connection returned False.");
                    throw std::runtime_error("Unable to connect to OpenAI real-time API.");
                }
                logger.info("Connection successful, validating connection health...");
                wait([] { return false; }, options.health_check_delay);
                if (!client->is_connection_healthy()) {
                    logger.error("Health check failed after connection was established.");
                    logger.error("Connection diagnostics: " +
                                 to_json(client->get_connection_diagnostics()));
                    throw std::runtime_error(
                        "Health check failed after connection was established.");
                }
                logger.info("API connection established and healthy.");
            } catch (const std::exception& conn_error) {
                logger.error(fmt::format("API connection failed: {}", conn_error.what()));
                if (client->last_server_error()) {
                    handle_error(VoiceError(VoiceError::Type::API_ERROR,
                                            *client->last_server_error(), conn_error.what()));
                    return false;
                }
                handle_error(VoiceError(
                    VoiceError::Type::CONNECTION_ERROR,
                    fmt::format("Unable to connect to OpenAI real-time API: {}", conn_error.what()),
                    connection_problem()));
                return false;
            }
            try {
                client->start_recording();
                logger.debug("Real-time API recording session has been initialized.");
            } catch (const std::exception& session_error) {
                const std::string text =
                    fmt::format("Failed to initialize recording session: {}", session_error.what());
                logger.error(text);
                handle_error(VoiceError(VoiceError::Type::API_ERROR, text));
                return false;
            }
            try {
                if (!processor->start_recording()) {
                    logger.error("Audio processor failed to start.");
                    handle_error(VoiceError(VoiceError::Type::AUDIO_ERROR,
                                            std::string(NO_MICROPHONE_MESSAGE)));
                    return false;
                }
                logger.info("Audio processor has been started.");
                state_manager.set_state(VoiceState::RECORDING);
                is_recording = true;
                recording_started = std::chrono::steady_clock::now();
                {
                    std::lock_guard lock(mutex);
                    ++stats.sessions_count;
                }
                start_recording_loop();
                logger.info("Voice recording task has been started.");
                return true;
            } catch (const std::exception& rec_error) {
                logger.error(fmt::format("Failed to start recording task: {}", rec_error.what()));
                is_recording = false;
                state_manager.set_state(VoiceState::ERROR);
                return false;
            }
        } catch (const VoiceError& error) {
            handle_error(error);
            return false;
        } catch (const std::exception& e) {
            logger.error(
                fmt::format("An unknown error occurred while starting to record: {}", e.what()));
            handle_error(VoiceError(VoiceError::Type::AUDIO_ERROR,
                                    fmt::format("Failed to start recording: {}", e.what())));
            return false;
        }
    }

    std::optional<std::string> do_stop_recording() {
        if (!is_recording) {
            logger.warning("Not currently recording.");
            return std::nullopt;
        }
        try {
            state_manager.set_state(VoiceState::PROCESSING);
            is_recording = false;
            {
                const double seconds = std::chrono::duration<double>(
                                           std::chrono::steady_clock::now() - recording_started)
                                           .count();
                std::lock_guard lock(mutex);
                stats.total_recording_time += seconds;
            }
            if (processor && processor->is_recording()) {
                try {
                    processor->stop_recording();
                    logger.info("Audio processor has been stopped.");
                } catch (const std::exception& audio_error) {
                    logger.error(
                        fmt::format("Failed to stop audio processor: {}", audio_error.what()));
                }
            }
            try {
                cancel_recording_loop();
                logger.debug("Recording task has been canceled.");
            } catch (const std::exception& task_error) {
                logger.error(
                    fmt::format("Error while canceling recording task: {}", task_error.what()));
            }

            std::optional<std::string> transcript;
            const VoiceConfig cfg = config_snapshot();
            if (!client) {
                logger.warning("Real-time client is not available.");
            } else {
                try {
                    transcript = client->stop_recording(to_ms(cfg.transcription_timeout));
                    if (!transcript) {
                        logger.warning("Timeout while getting transcription result.");
                    }
                } catch (const std::exception& trans_error) {
                    logger.error(
                        fmt::format("Failed to get transcription result: {}", trans_error.what()));
                }
            }

            if (transcript && !transcript->empty()) {
                TranscriptionCallback callback;
                {
                    std::lock_guard lock(mutex);
                    ++stats.success_count;
                    callback = on_transcription;
                }
                if (callback) {
                    try {
                        callback(*transcript);
                    } catch (const std::exception& callback_error) {
                        logger.error(fmt::format("Transcription callback execution failed: {}",
                                                 callback_error.what()));
                    }
                }
            } else {
                logger.warning("No transcription result was obtained.");
            }
            state_manager.set_state(VoiceState::IDLE);
            // The transcript itself only at DEBUG; its size here.
            logger.info(fmt::format(
                "Recording finished, transcription result: {}...",
                transcript ? fmt::format("{} bytes", transcript->size()) : std::string("None")));
            if (transcript) {
                logger.debug("Transcription: " +
                             std::string(utf8::first_code_points(*transcript, 50)) + "...");
            }
            return transcript;
        } catch (const std::exception& e) {
            logger.error(
                fmt::format("An unknown error occurred while stopping recording: {}", e.what()));
            is_recording = false;
            state_manager.set_state(VoiceState::ERROR);
            handle_error(VoiceError(VoiceError::Type::PROCESSING_ERROR,
                                    fmt::format("Failed to stop recording: {}", e.what())));
            return std::nullopt;
        }
    }

    void do_async_cleanup() {
        logger.info("Starting asynchronous cleanup of voice service resources...");
        if (is_recording) {
            do_stop_recording();
        }
        if (client) {
            try {
                client->disconnect();
            } catch (const std::exception& e) {
                logger.warning(
                    fmt::format("Error while disconnecting real-time client: {}", e.what()));
            }
            client.reset();
        }
        stop_loop_and_release_microphone();
        state_manager.set_state(VoiceState::IDLE);
        error_handler.reset_retry_counts();
        logger.info("Asynchronous cleanup of voice service resources is complete.");
    }

    // On the voice thread at the top of its loop, or on the caller's thread when the voice
    // thread never ran.
    void do_cleanup() {
        logger.info("Cleaning up voice service resources...");
        if (is_recording) {
            is_recording = false;
        }
        cancel_recording_loop();
        client.reset();
        if (processor) {
            processor->cleanup();
            processor.reset();
        }
        state_manager.set_state(VoiceState::IDLE);
        error_handler.reset_retry_counts();
        logger.info("Voice service resources have been cleaned up.");
    }

    ValueMap do_get_diagnostic_info() {
        const VoiceConfig cfg = config_snapshot();
        const VoiceStats current = stats_snapshot();
        ValueMap info;
        info.insert_or_assign("timestamp", std::chrono::duration<double>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
        info.insert_or_assign(
            "voice_service",
            ValueMap{{"state", std::string(state_value(state_manager.state()))},
                     {"is_recording", is_recording.load()},
                     {"stats", stats_map(current)},
                     {"config", ValueMap{{"enabled", cfg.enabled},
                                         {"api_timeout", cfg.api_timeout},
                                         {"max_recording_time", cfg.max_recording_time}}}});
        if (processor) {
            info.insert_or_assign("audio_processor", processor->diagnose_audio_system());
        }
        if (client) {
            const RealtimeStats client_stats = client->get_stats();
            info.insert_or_assign(
                "realtime_client",
                ValueMap{
                    {"is_connected", client->is_connected()},
                    {"stats",
                     ValueMap{
                         {"messages_sent", static_cast<long long>(client_stats.messages_sent)},
                         {"messages_received",
                          static_cast<long long>(client_stats.messages_received)},
                         {"audio_chunks_sent",
                          static_cast<long long>(client_stats.audio_chunks_sent)},
                         {"transcripts_received",
                          static_cast<long long>(client_stats.transcripts_received)},
                         {"errors_count", static_cast<long long>(client_stats.errors_count)}}}});
        }
        return info;
    }

    VoiceStats stats_snapshot() const {
        std::lock_guard lock(mutex);
        return stats;
    }

    static ValueMap stats_map(const VoiceStats& s) {
        return ValueMap{{"sessions_count", static_cast<long long>(s.sessions_count)},
                        {"success_count", static_cast<long long>(s.success_count)},
                        {"error_count", static_cast<long long>(s.error_count)},
                        {"total_recording_time", s.total_recording_time}};
    }

    // --- error handling ---

    void handle_error(const VoiceError& error) {
        {
            std::lock_guard lock(mutex);
            ++stats.error_count;
            last_error = error;
        }
        state_manager.set_state(VoiceState::ERROR);
        logger.error(fmt::format("Voice service error: {}", error_type_value(error.error_type())));
        logger.error("   Error message: " + error.message());
        if (error.details()) {
            logger.error("   Error details: " + *error.details());
        }
        try {
            log_error_diagnostics();
        } catch (const std::exception& diag_error) {
            logger.error(
                fmt::format("Failed to log diagnostic information: {}", diag_error.what()));
        }
        if (error_handler.handle_error(error)) {
            return;
        }
        is_recording = false;
        cancel_recording_loop();
        // Given up: the microphone is closed.
        if (processor && processor->is_recording()) {
            try {
                processor->stop_recording();
            } catch (const std::exception& audio_error) {
                logger.error(fmt::format("Failed to stop audio processor: {}", audio_error.what()));
            }
        }
        ErrorCallback callback;
        {
            std::lock_guard lock(mutex);
            callback = on_error;
        }
        if (callback) {
            try {
                callback(error);
            } catch (const std::exception& callback_error) {
                logger.error(
                    fmt::format("Error callback execution failed: {}", callback_error.what()));
            }
        }
        state_manager.set_state(VoiceState::IDLE);
    }

    void log_error_diagnostics() {
        logger.info("Error diagnostic information:");
        logger.info(fmt::format("   state: {}", state_value(state_manager.state())));
        logger.info(fmt::format("   is_recording: {}", is_recording.load()));
        logger.info("   stats: " + to_json(stats_map(stats_snapshot())));
        if (processor) {
            processor->log_diagnostic_info();
        }
        if (client) {
            logger.info("Real-time client detailed diagnostics:");
            for (const auto& [key, value] : client->get_connection_diagnostics()) {
                logger.info(fmt::format("   {}: {}", key, to_display_string(value)));
            }
        }
    }

    // --- recording loop (voice thread; timer and future driven) ---

    void start_recording_loop() {
        cancel_recording_loop();
        ++loop_generation;
        loop_active = true;
        loop_sent = 0;
        loop_failures = 0;
        logger.info("Recording loop started (base64 mode).");
        schedule_loop_step(std::chrono::milliseconds(0));
    }

    void schedule_loop_step(std::chrono::milliseconds delay) {
        const std::uint64_t generation = loop_generation;
        QTimer::singleShot(delay, context, [this, generation] { loop_step(generation); });
    }

    bool loop_current(std::uint64_t generation) const {
        return loop_active && generation == loop_generation;
    }

    void loop_step(std::uint64_t generation) {
        if (!loop_current(generation)) {
            return;
        }
        try {
            if (!is_recording) {
                finish_loop();
                return;
            }
            if (!client) {
                logger.error("Real-time client is null in the recording loop.");
                finish_loop();
                return;
            }
            if (!client->is_connection_healthy()) {
                logger.warning("Connection is not healthy in the recording loop.");
                if (client->last_server_error()) {
                    // The server ended the session with an error of its own: reconnecting
                    // would meet the same.
                    finish_loop();
                    handle_error(
                        VoiceError(VoiceError::Type::API_ERROR, *client->last_server_error()));
                    return;
                }
                logger.warning("Connection diagnostics: " +
                               to_json(client->get_connection_diagnostics()));
                logger.info("Attempting to re-establish connection...");
                bool reconnected = false;
                try {
                    reconnected = client->connect() && client->is_connection_healthy();
                } catch (const std::exception& e) {
                    logger.error(fmt::format("Reconnection exception: {}", e.what()));
                    finish_loop();
                    return;
                }
                if (!loop_current(generation)) {
                    return;
                }
                if (reconnected) {
                    logger.info("Reconnection successful, continuing recording.");
                    schedule_loop_step(std::chrono::milliseconds(0));
                } else {
                    logger.error("Reconnection failed.");
                    finish_loop();
                    handle_error(VoiceError(VoiceError::Type::CONNECTION_ERROR,
                                            "The connection to the speech server was lost"));
                }
                return;
            }
            const double interval = config_snapshot().recording_loop_interval;
            pending_chunk = processor->get_audio_chunk_base64(2 * interval);
            auto* watcher = new QFutureWatcher<std::optional<std::string>>(context);
            QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                             [this, watcher, generation] {
                                 watcher->deleteLater();
                                 on_chunk(generation, watcher->future());
                             });
            watcher->setFuture(pending_chunk);
        } catch (const WaitCancelled&) {
            finish_loop();
        } catch (const std::exception& e) {
            loop_failed(e);
        }
    }

    void on_chunk(std::uint64_t generation, QFuture<std::optional<std::string>> future) {
        if (!loop_current(generation)) {
            return;
        }
        const VoiceConfig cfg = config_snapshot();
        try {
            std::optional<std::string> chunk;
            try {
                chunk = future.result();
            } catch (const std::exception& get_error) {
                ++loop_failures;
                logger.error(fmt::format("Failed to get base64 audio data: {}", get_error.what()));
            }
            if (!chunk) {
                logger.debug("No audio data was obtained.");
            } else {
                if (const std::optional<std::string> problem = check_audio_chunk(*chunk)) {
                    ++loop_failures;
                    logger.warning(*problem);
                    logger.warning(fmt::format(
                        "Base64 audio data validation failed (failures: {}).", loop_failures));
                    schedule_loop_step(std::chrono::milliseconds(0));
                    return;
                }
                try {
                    client->send_audio_base64(*chunk);
                    ++loop_sent;
                    if (loop_sent % 20 == 0) {
                        logger.debug(fmt::format("Sent {} audio chunks, failures: {}", loop_sent,
                                                 loop_failures));
                        processor->monitor_buffer_health();
                    }
                } catch (const std::exception& send_error) {
                    ++loop_failures;
                    logger.error(
                        fmt::format("Failed to send base64 audio data: {}", send_error.what()));
                    if (loop_failures > kMaxLoopFailures) {
                        logger.error("Too many consecutive send failures, stopping recording.");
                        finish_loop();
                        return;
                    }
                }
            }
            schedule_loop_step(to_ms(cfg.recording_loop_interval));
        } catch (const std::exception& e) {
            loop_failed(e);
        }
    }

    void loop_failed(const std::exception& e) {
        logger.error(fmt::format("Recording loop exception: {}", e.what()));
        finish_loop();
        handle_error(VoiceError(VoiceError::Type::AUDIO_ERROR,
                                fmt::format("Recording loop error: {}", e.what())));
    }

    void finish_loop() {
        if (!loop_active) {
            return;
        }
        loop_active = false;
        ++loop_generation;
        logger.info(fmt::format("Recording loop finished, sent: {} audio chunks, failures: {}.",
                                loop_sent, loop_failures));
    }

    // Ends a running loop and waits for its pending chunk request (at most the chunk wait).
    void cancel_recording_loop() {
        if (!loop_active) {
            return;
        }
        loop_active = false;
        ++loop_generation;
        if (pending_chunk.isValid()) {
            pending_chunk.waitForFinished();
        }
        pending_chunk = {};
        logger.debug("Recording loop was canceled.");
        logger.info(fmt::format("Recording loop finished, sent: {} audio chunks, failures: {}.",
                                loop_sent, loop_failures));
    }

    // --- data ---

    Logger& logger;
    ConfigManager* config_manager;
    VoiceServiceOptions options;

    mutable std::mutex mutex;  // config, stats and the callbacks
    VoiceConfig config;
    VoiceStats stats;
    TranscriptionCallback on_transcription;
    ErrorCallback on_error;
    StateCallback on_state_change;
    PartialCallback on_partial;
    std::optional<VoiceError> last_error;

    StateManager state_manager;
    ErrorHandler error_handler;

    // Voice thread only (or the caller's thread while no voice thread runs).
    std::unique_ptr<AudioProcessor> processor;
    std::unique_ptr<RealtimeClient> client;
    std::atomic<bool> is_recording{false};
    std::chrono::steady_clock::time_point recording_started;
    bool loop_active = false;
    std::uint64_t loop_generation = 0;
    std::int64_t loop_sent = 0;
    int loop_failures = 0;
    QFuture<std::optional<std::string>> pending_chunk;
    bool job_running = false;
    int waiting = 0;
    bool cleanup_requested = false;

    std::atomic<bool> abort{false};
    std::mutex thread_mutex;
    std::unique_ptr<QThread> thread;
    QObject* context = nullptr;
    std::mutex queue_mutex;
    std::deque<Job> queue;
};

// --- VoiceService -----------------------------------------------------------------------------

VoiceService::VoiceService(ConfigManager* config_manager, VoiceServiceOptions options)
    : impl_(std::make_unique<Impl>(config_manager, std::move(options))) {}

VoiceService::~VoiceService() {
    cleanup();
}

std::future<bool> VoiceService::initialize() {
    return impl_->run_async_value<bool>([this] { return impl_->do_initialize(); }, false);
}

std::future<bool> VoiceService::start_recording() {
    return impl_->run_async_value<bool>([this] { return impl_->do_start_recording(); }, false);
}

std::future<std::optional<std::string>> VoiceService::stop_recording() {
    return impl_->run_async_value<std::optional<std::string>>(
        [this] { return impl_->do_stop_recording(); }, std::nullopt);
}

std::future<std::optional<std::string>> VoiceService::finish_session() {
    return impl_->run_async_value<std::optional<std::string>>(
        [this]() -> std::optional<std::string> {
            if (!impl_->is_recording) {
                return std::nullopt;
            }
            return impl_->do_stop_recording();
        },
        std::nullopt);
}

std::future<std::unique_ptr<RecordingSession>> VoiceService::recording_session() {
    using SessionPtr = std::unique_ptr<RecordingSession>;
    return impl_->run_async<SessionPtr>(
        [this]() -> SessionPtr {
            if (!impl_->do_start_recording()) {
                throw VoiceError(VoiceError::Type::AUDIO_ERROR,
                                 "Unable to start recording session.");
            }
            return SessionPtr(new RecordingSession(*this));
        },
        [](std::promise<SessionPtr>& promise) {
            promise.set_exception(std::make_exception_ptr(
                VoiceError(VoiceError::Type::AUDIO_ERROR, "Unable to start recording session.")));
        });
}

std::future<void> VoiceService::async_cleanup() {
    return impl_->run_async<void>([this] { impl_->do_async_cleanup(); },
                                  [](std::promise<void>& promise) { promise.set_value(); });
}

void VoiceService::cleanup() {
    impl_->cleanup_from_outside();
}

std::future<ValueMap> VoiceService::get_diagnostic_info() {
    return impl_->run_async_value<ValueMap>([this] { return impl_->do_get_diagnostic_info(); },
                                            ValueMap{});
}

VoiceStats VoiceService::get_stats() const {
    return impl_->stats_snapshot();
}

VoiceState VoiceService::state() const {
    return impl_->state_manager.state();
}

bool VoiceService::is_available() const {
    return impl_->config_snapshot().enabled && state() != VoiceState::ERROR;
}

VoiceConfig VoiceService::config() const {
    return impl_->config_snapshot();
}

void VoiceService::set_on_transcription(TranscriptionCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_transcription = std::move(callback);
}

void VoiceService::set_on_error(ErrorCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_error = std::move(callback);
}

void VoiceService::set_on_state_change(StateCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_state_change = std::move(callback);
}

void VoiceService::set_on_partial_transcription(PartialCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_partial = std::move(callback);
}

std::optional<VoiceError> VoiceService::last_error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_error;
}

StateManager& VoiceService::state_manager() {
    return impl_->state_manager;
}

ErrorHandler& VoiceService::error_handler() {
    return impl_->error_handler;
}

// --- RecordingSession -------------------------------------------------------------------------

RecordingSession::~RecordingSession() {
    if (!finished_) {
        // The transcript reaches on_transcription; nobody waits for it here.
        (void)service_.finish_session();
    }
}

std::future<std::optional<std::string>> RecordingSession::finish() {
    finished_ = true;
    return service_.finish_session();
}

}  // namespace dorvella::voice
