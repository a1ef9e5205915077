/*
 * Runs dictation on a thread of its own: captured microphone audio is sent to a speech server and
 * the transcript comes back as signals. Public calls post requests to that thread, where one
 * operation runs at a time and those arriving during its waits are queued behind it. A start
 * prepares client and audio processor, connects, then lets a timer push chunks until a stop asks
 * for the transcript. The cancellation token and the shutdown flag end waits early. Statistics,
 * settings and the last error are shared with other threads under one mutex.
 */
#include "services/voice/voice_service.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "config/config_manager.h"
#include "services/user_messages.h"
#include "services/voice/crypto_utils.h"
#include "services/voice/event_wait.h"
#include "utils/logging.h"
#include "utils/uri.h"

namespace dorvella::voice {

namespace {

// The gateway address used when the settings name none.
constexpr std::string_view kDefaultGatewayUrl = "http://localhost:3000/v1";
// Counted after Base64 decoding and inclusive: a chunk of 4800 bytes passes, one of 4799 is
// refused by check_audio_chunk().
constexpr std::size_t kMinChunkBytes = 4800;
// Compared with ">", so the recording loop stops at the send failure that brings the count to 11.
// Chunks refused before sending raise the same count.
constexpr int kMaxLoopFailures = 10;

// Rounds to the nearest millisecond instead of cutting off: 1.2346 seconds is 1234.6 and becomes
// 1235 ms.
std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

// compare() clamps the range to the length of the text, so a text shorter than the prefix simply
// compares unequal.
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    // The length must be tested first: the sizes are unsigned, and for a shorter text the
    // subtraction would wrap to a huge position, on which compare() throws.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state is left out. The return after
// it serves values outside the enumeration.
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

// These names go to the log; the wording for users comes from dictation_error_text().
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

// The base class is initialised first and copies the message, and only then is it moved into the
// member. Moving it into the base instead would leave message_ empty.
VoiceError::VoiceError(Type error_type, std::string message, std::optional<std::string> details)
    : std::runtime_error(message),
      error_type_(error_type),
      message_(std::move(message)),
      details_(std::move(details)) {}

// Picks the sentence shown to the user. A connection error prefers its details, which do_start()
// fills with the client's own reason, and falls back on the message when there are none.
std::string dictation_error_text(const VoiceError& error) {
    switch (error.error_type()) {
        case VoiceError::Type::CONNECTION_ERROR:
            return "The speech server could not be reached: " +
                   error.details().value_or(error.message());
        case VoiceError::Type::API_ERROR:
            return "The speech server reported an error: " + error.message();
        case VoiceError::Type::TIMEOUT_ERROR:
            // The macro only marks the text for translation and yields it unchanged, so the
            // English source string is what travels in the signal.
            return QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                     "The speech server did not answer in time");
        case VoiceError::Type::AUDIO_ERROR:
        case VoiceError::Type::PERMISSION_ERROR:
        case VoiceError::Type::PROCESSING_ERROR:
            return error.message();
    }
    return error.message();
}

// --- ErrorHandler ---------------------------------------------------------------------------

ErrorHandler::ErrorHandler(const VoiceConfig& config, Sleeper sleeper)
    : logger_(setup_logger("voice_service")), config_(config), sleeper_(std::move(sleeper)) {}

// Returns true after having waited out a delay, and false at once for other kinds of error or when
// the tries for this kind are used up. Connection and API errors are counted apart, so one does
// not use up the tries of the other.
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
    // A kind seen for the first time is inserted with a count of 0. With max_retries at 3, three
    // calls return true and the fourth returns false, until reset_retry_counts() clears the map.
    const int attempts = retry_counts_[kind];
    if (attempts >= config_.max_retries) {
        return false;
    }
    // Counted before the delay, so a wait that is cut short still uses up a try.
    retry_counts_[kind] = attempts + 1;
    // Connection delays double: with a base of 1.0 second the tries wait 1, 2 and 4 seconds. The
    // API delay stays the same each time.
    delay = kind == "connection" ? config_.connection_retry_delay * std::pow(2.0, attempts)
                                 : config_.api_retry_delay;
    sleeper_(std::chrono::duration<double>(delay));
    return true;
}

void ErrorHandler::reset_retry_counts() {
    retry_counts_.clear();
}

// --- helpers ----------------------------------------------------------------------------------

std::optional<std::string> check_audio_chunk(std::string_view audio_base64) {
    // The result describes the problem, and nullopt means the chunk may be sent. Empty text is
    // told apart from text that does not decode and from text that decodes to nothing, so that the
    // log names the right cause.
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

// Turns the HTTP address of the gateway into the WebSocket base. The default gateway loses its
// "/v1" and its http prefix becomes ws; https becomes wss, so an encrypted address stays
// encrypted.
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
    // An address without a scheme is taken as unencrypted, so refuse_cleartext_key() will judge it
    // by its host.
    return "ws://" + url;
}

// Returns the text to show when the key must not be sent to this address, or nullopt when there is
// no objection. It expects the result of websocket_base_from_gateway(), since it tests for the ws
// scheme and not for http.
std::optional<std::string> refuse_cleartext_key(const std::string& websocket_base) {
    const QUrl url(QString::fromStdString(websocket_base));
    if (url.scheme() != QStringLiteral("ws")) {
        return std::nullopt;
    }
    const QString host = url.host();
    const QHostAddress address(host);
    // Loopback hosts are let through because that traffic does not leave the machine. A host name
    // other than localhost does not parse as an address, so it is refused without being looked up.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && address.isLoopback())) {
        return std::nullopt;
    }
    return fmt::format(
        "Dictation is off: the gateway {} is not encrypted (http), and the key would travel in "
        "clear. Use an https gateway address.",
        host.toStdString());
}

// A setting that is not stored keeps the value config_ already has. The callers test
// config_manager_ for null first, since it is dereferenced here. The lock is needed because
// config() may read the same fields from another thread.
void VoiceService::read_voice_settings() {
    const ConfigManager& store = *config_manager_;
    std::lock_guard lock(mutex_);
    config_.enabled = store.find<keys::VoiceEnabled>().value_or(config_.enabled);
    config_.api_timeout = store.find<keys::VoiceApiTimeout>().value_or(config_.api_timeout);
    config_.max_recording_time =
        store.find<keys::VoiceMaxRecordingTime>().value_or(config_.max_recording_time);
    config_.auto_stop_silence =
        store.find<keys::VoiceAutoStopSilence>().value_or(config_.auto_stop_silence);
    config_.audio_quality = store.find<keys::VoiceAudioQuality>().value_or(config_.audio_quality);
    config_.language = store.find<keys::VoiceLanguage>().value_or(config_.language);
    config_.hotkey = store.find<keys::VoiceHotkey>().value_or(config_.hotkey);
}

std::optional<std::string> VoiceService::get_api_key() {
    if (config_manager_ == nullptr) {
        logger_.error("ConfigManager is not initialized.");
        return std::nullopt;
    }
    // The voice key of its own, else the OpenAI key of the provider keys.
    for (const std::optional<std::string>& key :
         {config_manager_->find<keys::VoiceApiKey>(),
          config_manager_->find<keys::ProviderApiKey>("openai")}) {
        // A stored but empty key counts as missing, so the search moves on to the next source.
        // Only the length is logged, not the key.
        if (key && !key->empty()) {
            logger_.debug(
                fmt::format("Successfully retrieved OpenAI API key, length: {}", key->size()));
            return *key;
        }
    }
    logger_.warning("OpenAI API key not found, check the OPENAI_API_KEY environment variable.");
    // The last resort, read directly from the process environment. An empty variable counts as
    // unset.
    const char* env = std::getenv("OPENAI_API_KEY");
    if (env != nullptr && *env != '\0') {
        logger_.info("Retrieved OpenAI API key directly from environment variables.");
        return std::string(env);
    }
    logger_.warning("The OPENAI_API_KEY environment variable is also not set.");
    return std::nullopt;
}

// Without a configuration manager the official endpoint is used; with one, the default gateway
// applies unless an address is stored.
std::string VoiceService::get_websocket_base_url() {
    if (config_manager_ == nullptr) {
        logger_.warning(
            "Configuration manager is not available, using the official OpenAI endpoint.");
        return std::string(OFFICIAL_REALTIME_BASE_URL);
    }
    // The top-level address, else the one of the AI services (where users set it).
    std::string gateway(kDefaultGatewayUrl);
    // The first address that is not empty wins, so the voice setting overrides the general one.
    for (const std::optional<std::string>& text : {config_manager_->find<keys::VoiceGatewayUrl>(),
                                                   config_manager_->find<keys::GatewayUrl>()}) {
        if (text && !text->empty()) {
            gateway = *text;
            break;
        }
    }
    // A user name and password in the address are neither logged nor used (the key is).
    std::string ws_url = websocket_base_from_gateway(without_userinfo(gateway));
    logger_.info("Using unified proxy server real-time API endpoint: " + ws_url);
    return ws_url;
}

// --- VoiceService: the owner's side -----------------------------------------------------------

VoiceService::VoiceService(ConfigManager* config_manager, VoiceServiceOptions options)
    : logger_(setup_logger("voice_service")),
      config_manager_(config_manager),
      options_(std::move(options)),
      thread_(std::make_unique<QThread>()),
      config_(options_.config),
      error_handler_(
          config_, options_.retry_sleeper
                       ? options_.retry_sleeper
                       : [this](std::chrono::duration<double> delay) {
                             // The condition never holds, so the wait lasts the whole delay unless
                             // aborted() ends it. Requests that arrive in the meantime are
                             // deferred by handle().
                             wait([] { return false; },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(delay));
                         }) {
    // state_changed is emitted on the voice thread, and Qt can queue it to a receiver on another
    // thread only if the type of its arguments is registered.
    qRegisterMetaType<VoiceState>("dorvella::voice::VoiceState");
    // Made a child of the service so that moveToThread() takes it along. A timer has to be started
    // and stopped on the thread it lives on.
    loop_timer_ = new QTimer(this);
    QObject::connect(loop_timer_, &QTimer::timeout, this, &VoiceService::loop_step);
    thread_->setObjectName(QStringLiteral("voice"));
    // From here on, queued calls and timer ticks of this object run on the voice thread. The move
    // comes after the timer is created and connected.
    moveToThread(thread_.get());
    thread_->start();
}

VoiceService::~VoiceService() {
    // The thread has to be finished before its QThread member is destroyed, as Qt aborts the
    // program when a running one is deleted.
    cleanup();
}

// Returns at once; the outcome arrives later as signals. The queued connection keeps requests in
// the order they were posted and runs them on the voice thread.
void VoiceService::post(Request request) {
    if (!thread_->isRunning()) {
        thread_->start();  // after a cleanup
    }
    QMetaObject::invokeMethod(
        this, [this, request = std::move(request)] { handle(request); }, Qt::QueuedConnection);
}

void VoiceService::start_recording(quint64 recording, CancellationToken token) {
    post({Request::Kind::Start, recording, std::move(token)});
}

void VoiceService::stop_recording(quint64 recording) {
    post({Request::Kind::Stop, recording, {}});
}

void VoiceService::cancel_recording(quint64 recording) {
    post({Request::Kind::Cancel, recording, {}});
}

// Raises a flag and nothing more, so a recording in progress is left alone. The next do_start()
// reads the settings and rebuilds client and processor.
void VoiceService::settings_changed() {
    settings_stale_ = true;
}

// Blocks the caller until the voice thread has released its objects and ended. The service stays
// usable: the next post() starts the thread again.
void VoiceService::cleanup() {
    if (!thread_->isRunning()) {
        // Nothing runs on the voice thread: its objects are released here.
        release();
        return;
    }
    shutting_down_ = true;  // ends a running wait at once
    QMetaObject::invokeMethod(
        this,
        [this] {
            // True when this runs from the nested events of a waiting operation. Releasing now
            // would destroy the client that operation is still using, so drain() does it later.
            if (busy_) {
                release_when_done_ = true;  // once the waiting operation has unwound
                return;
            }
            release();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Returns once quit() has taken effect. It must not be called on the voice thread, which would
    // then be waiting for itself.
    thread_->wait();
    // Lowered only after the thread has ended. Left raised, it would make aborted() cut short
    // every wait of a later recording.
    shutting_down_ = false;
}

VoiceStats VoiceService::get_stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// Both parts are read through their own accessors, so the answer is a snapshot that may be
// outdated by the time a start request runs.
bool VoiceService::is_available() const {
    return config().enabled && state() != VoiceState::ERROR;
}

VoiceConfig VoiceService::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::optional<VoiceError> VoiceService::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

// --- the voice thread -------------------------------------------------------------------------

void VoiceService::handle(const Request& request) {
    if (busy_) {
        // Called from the nested events of a waiting operation: after it, in order.
        deferred_.push_back(request);
        return;
    }
    run(request);
    drain();
}

// Runs what arrived while an operation was waiting, oldest first. A pending release goes ahead of
// the rest, and release() then drops the requests still queued.
void VoiceService::drain() {
    while (!deferred_.empty() && !release_when_done_) {
        // Copied before it is removed, because run() can wait and let handle() append to the queue
        // meanwhile.
        const Request next = deferred_.front();
        deferred_.pop_front();
        run(next);
    }
    if (release_when_done_) {
        release_when_done_ = false;
        release();
        QThread::currentThread()->quit();
    }
}

// Runs one request with busy_ raised, so that requests and timer ticks arriving in its waits do
// not start inside it. Exceptions end here; each path leaves the service idle and ready for the
// next request.
void VoiceService::run(const Request& request) {
    busy_ = true;
    try {
        switch (request.kind) {
            case Request::Kind::Start:
                do_start(request.recording, request.token);
                break;
            case Request::Kind::Stop:
                do_stop(request.recording);
                break;
            case Request::Kind::Cancel:
                do_cancel(request.recording);
                break;
        }
    } catch (const WaitCancelled&) {
        // The recording was cancelled (or the service is shutting down) while it waited.
        logger_.info("Recording cancelled while it waited");
        // A recording that was already capturing or stopping had a finished connection, so its
        // client is kept for the next start.
        if (current_ && !current_->capturing && !current_->stopping) {
            // Cancelled while connecting: the connection may be half set up.
            client_.reset();
        }
        end_recording();
        set_state(VoiceState::IDLE);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Voice request failed: {}", e.what()));
        // Taken by value before end_recording() empties current_. When no recording exists, the
        // token of the request decides whether the failure is reported.
        const CancellationToken token = current_ ? current_->token : request.token;
        end_recording();
        set_state(VoiceState::IDLE);
        fail(request.recording, token, QString::fromStdString(e.what()));
    }
    busy_ = false;
}

// Polled by the running wait. Before current_ is set, only the shutdown flag can end one.
bool VoiceService::aborted() const {
    return shutting_down_ || (current_ && current_->token.is_cancelled());
}

bool VoiceService::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return wait_with_events(done, timeout, [this] { return aborted(); });
}

void VoiceService::set_state(VoiceState state) {
    // The exchange sets the new state and fetches the old one in a single step. Setting the same
    // state again emits nothing.
    const VoiceState old = state_.exchange(state);
    if (old != state) {
        logger_.debug(
            fmt::format("Voice state changed: {} -> {}", state_value(old), state_value(state)));
        emit state_changed(old, state);
    }
}

// Takes id and token as arguments because current_ has often been cleared by the time a failure is
// reported.
void VoiceService::fail(quint64 id, const CancellationToken& token, const QString& error) {
    if (!token.is_cancelled()) {  // nothing is reported for a cancelled recording
        emit recording_failed(id, error);
    }
}

// Rebuilds everything a recording needs from the current settings. Key and address are checked
// before the microphone is opened. On failure the error has already gone through handle_error(),
// and the caller finds it in last_error().
bool VoiceService::do_initialize() {
    logger_.info("Initializing voice service...");
    try {
        if (config_manager_ != nullptr) {
            config_manager_->reload();
            read_voice_settings();
        }
        settings_stale_ = false;
        // The loop uses both client and processor, so it is stopped before they are torn down.
        stop_loop();
        if (processor_) {
            processor_->cleanup();
            processor_.reset();
        }
        client_.reset();
        std::optional<std::string> key = get_api_key();
        if (!key) {
            throw VoiceError(VoiceError::Type::PERMISSION_ERROR, std::string(NO_KEY_MESSAGE));
        }
        const std::string base_url = get_websocket_base_url();
        if (std::optional<std::string> refusal = refuse_cleartext_key(base_url)) {
            throw VoiceError(VoiceError::Type::PERMISSION_ERROR, *refusal);
        }
        try {
            // A device failure is turned into an audio error with a readable message, while the
            // original text is kept as details for the log.
            processor_ = std::make_unique<AudioProcessor>(options_.audio_config);
        } catch (const AudioInitError& audio_error) {
            throw VoiceError(VoiceError::Type::AUDIO_ERROR, std::string(NO_MICROPHONE_MESSAGE),
                             audio_error.what());
        }
        // The client is given the service's own wait, so a cancellation or a shutdown also ends
        // the waits inside the client.
        client_ = std::make_unique<RealtimeClient>(
            std::move(key), base_url, options_.realtime_timings,
            [this](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
                return wait(done, timeout);
            });
        const std::string language = config().language;
        client_->set_transcription_language(language == "auto" ? std::string() : language);
        client_->set_on_partial_transcript([this](const std::string& text) {
            // The client outlives single recordings, so a text that arrives with no recording
            // active, or after a cancellation, is dropped.
            if (current_ && !current_->token.is_cancelled()) {
                emit partial_text(current_->id, QString::fromStdString(text));
            }
        });
        logger_.info("Voice service initialization complete.");
        return true;
    } catch (const VoiceError& error) {
        handle_error(error);
    } catch (const std::exception& e) {
        handle_error(VoiceError(VoiceError::Type::CONNECTION_ERROR,
                                fmt::format("Voice service initialization failed: {}", e.what())));
    }
    // An absent client makes the next do_start() initialise again.
    client_.reset();
    return false;
}

// Carries a recording from request to running capture. Each failure path clears current_ before it
// reports, so that a new start is not refused as already recording.
void VoiceService::do_start(quint64 id, const CancellationToken& token) {
    if (token.is_cancelled()) {
        return;  // cancelled before it ran
    }
    if (current_) {
        logger_.warning("Already recording.");
        fail(id, token,
             QString::fromUtf8(QT_TRANSLATE_NOOP("dorvella::UserMessages", "Already recording")));
        return;
    }
    // Read here so that the enabled check below sees the new value. The flag stays raised on
    // purpose: it makes the later test rebuild client and processor with the new settings.
    if (settings_stale_ && config_manager_ != nullptr) {
        config_manager_->reload();
        read_voice_settings();
    }
    if (!config().enabled) {
        // Refused before anything changes, the state included.
        logger_.warning("Voice function is disabled.");
        fail(id, token, QString::fromStdString(std::string(DICTATION_OFF_MESSAGE)));
        return;
    }
    // Set before connecting, because aborted() looks for the token here; without it a cancellation
    // could not end the waits below.
    current_ = Recording{id, token, false, false, {}};
    set_state(VoiceState::CONNECTING);
    if (settings_stale_ || !client_ || !processor_) {
        if (!do_initialize()) {
            logger_.error("Voice service initialization failed.");
            const std::optional<VoiceError> error = last_error();
            current_.reset();
            fail(id, token,
                 QString::fromStdString(
                     error ? dictation_error_text(*error)
                           : std::string(QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                                           "Dictation could not start"))));
            return;
        }
    }
    try {
        logger_.info("Starting to establish API connection...");
        if (!client_->connect()) {
            logger_.error("Connection returned False.");
            throw std::runtime_error("Unable to connect to OpenAI real-time API.");
        }
        logger_.info("Connection successful, validating connection health...");
        // A plain pause, since the condition never holds. It gives a connection that is accepted
        // and then dropped time to show it before the health check.
        wait([] { return false; }, options_.health_check_delay);
        if (!client_->is_connection_healthy()) {
            logger_.error("Health check failed after connection was established.");
            logger_.error("Connection diagnostics: " +
                          to_json(client_->get_connection_diagnostics()));
            throw std::runtime_error("Health check failed after connection was established.");
        }
        logger_.info("API connection established and healthy.");
    } catch (const std::exception& conn_error) {
        logger_.error(fmt::format("API connection failed: {}", conn_error.what()));
        // An error sent by the server explains more than the failed connection it caused, so it
        // takes precedence. Otherwise the details are filled in even when the client gives no
        // reason, because dictation_error_text() shows them to the user.
        const VoiceError error =
            client_->last_server_error()
                ? VoiceError(VoiceError::Type::API_ERROR, *client_->last_server_error(),
                             conn_error.what())
                : VoiceError(VoiceError::Type::CONNECTION_ERROR,
                             fmt::format("Unable to connect to OpenAI real-time API: {}",
                                         conn_error.what()),
                             client_->last_connect_error().empty()
                                 ? std::string("the connection could not be established")
                                 : client_->last_connect_error());
        const QString text = handle_error(error);
        current_.reset();
        fail(id, token, text);
        return;
    }
    // The client's session is opened before the microphone, so it is ready when the loop sends the
    // first chunk.
    client_->start_recording();
    logger_.debug("Real-time API recording session has been initialized.");
    if (!processor_->start_recording()) {
        logger_.error("Audio processor failed to start.");
        const QString text = handle_error(
            VoiceError(VoiceError::Type::AUDIO_ERROR, std::string(NO_MICROPHONE_MESSAGE)));
        if (client_) {
            // Undoes the client's start_recording() above, as no audio will follow.
            client_->cancel_recording();
        }
        current_.reset();
        fail(id, token, text);
        return;
    }
    logger_.info("Audio processor has been started.");
    // From now on loop_step() sends audio and do_stop() accepts a stop; both ignore a recording
    // that is not capturing.
    current_->capturing = true;
    current_->started_at = std::chrono::steady_clock::now();
    set_state(VoiceState::RECORDING);
    {
        std::lock_guard lock(mutex_);
        ++stats_.sessions_count;
    }
    loop_sent_ = 0;
    loop_failures_ = 0;
    logger_.info("Recording loop started (base64 mode).");
    // At least 1 ms, because a QTimer with interval 0 fires on each pass of the event loop. An
    // interval of 0.05 seconds gives 50 ms, while 0.0002 seconds rounds to 0 and is raised to 1.
    loop_timer_->start(
        std::max<std::int64_t>(1, std::llround(config().recording_loop_interval * 1000.0)));
    logger_.info("Voice recording task has been started.");
    emit recording_started(id);
}

void VoiceService::do_stop(quint64 id) {
    // A stop for another recording, or for one that has already ended, is logged and ignored, so a
    // late request cannot end its successor.
    if (!current_ || current_->id != id || !current_->capturing) {
        logger_.warning("Not currently recording.");
        return;
    }
    set_state(VoiceState::PROCESSING);
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - current_->started_at)
                .count();
        std::lock_guard lock(mutex_);
        stats_.total_recording_time += seconds;
    }
    // Switched before the wait for the transcript. If that wait is cancelled, run() sees from
    // stopping that the connection was complete and keeps the client.
    current_->capturing = false;
    current_->stopping = true;
    stop_loop();
    if (processor_ && processor_->is_recording()) {
        processor_->stop_recording();
        logger_.info("Audio processor has been stopped.");
    }
    std::optional<std::string> transcript;
    if (!client_) {
        logger_.warning("Real-time client is not available.");
    } else {
        // Waits for the transcript up to the configured time. Events are still served, so partial
        // texts can arrive and new requests are queued.
        transcript = client_->stop_recording(to_ms(config().transcription_timeout));
        if (!transcript) {
            logger_.warning("Timeout while getting transcription result.");
        }
    }
    // An empty transcript is not counted as a success, yet it is still delivered below as a final
    // text. Only a missing one is reported as a failure.
    if (transcript && !transcript->empty()) {
        std::lock_guard lock(mutex_);
        ++stats_.success_count;
    } else {
        logger_.warning("No transcription result was obtained.");
    }
    // Copied because the reset on the next line destroys the recording that holds it.
    const CancellationToken token = current_->token;
    current_.reset();
    set_state(VoiceState::IDLE);
    // The user's speech stays out of the log: its size only.
    logger_.info(fmt::format(
        "Recording finished, transcription result: {}...",
        transcript ? fmt::format("{} bytes", transcript->size()) : std::string("None")));
    if (transcript && !token.is_cancelled()) {
        emit final_text(id, QString::fromStdString(*transcript));
    } else if (!transcript) {
        fail(id, token, QString::fromStdString(std::string(NO_TRANSCRIPT_MESSAGE)));
    }
}

void VoiceService::do_cancel(quint64 id) {
    // A cancellation that arrives during a wait is deferred, while the token ends the wait itself.
    // By the time it runs here the recording is usually gone, and nothing is left to do.
    if (!current_ || current_->id != id) {
        return;
    }
    logger_.info("Recording cancelled");
    if (client_ && current_->capturing) {
        client_->cancel_recording();
    }
    end_recording();
    set_state(VoiceState::IDLE);
}

// May be called twice for the same recording, as happens after handle_error(): the loop and the
// processor are stopped only if they run, and clearing an empty current_ changes nothing.
void VoiceService::end_recording() {
    stop_loop();
    if (processor_ && processor_->is_recording()) {
        processor_->stop_recording();
        logger_.info("Audio processor has been stopped.");
    }
    current_.reset();
}

// Records and logs the error and returns the text for the user; reporting it is left to the
// caller. It can take a while, since the error handler may wait before it returns.
QString VoiceService::handle_error(const VoiceError& error) {
    {
        // The lock covers only this block. log_error_diagnostics() takes the same mutex again
        // through get_stats(), and set_state() emits a signal whose receivers may do so too.
        std::lock_guard lock(mutex_);
        ++stats_.error_count;
        last_error_ = error;
    }
    set_state(VoiceState::ERROR);
    logger_.error(fmt::format("Voice service error: {}", error_type_value(error.error_type())));
    logger_.error("   Error message: " + error.message());
    if (error.details()) {
        logger_.error("   Error details: " + *error.details());
    }
    // A failure while collecting diagnostics is only logged, so it cannot replace the error being
    // handled.
    try {
        log_error_diagnostics();
    } catch (const std::exception& diag_error) {
        logger_.error(fmt::format("Failed to log diagnostic information: {}", diag_error.what()));
    }
    const QString text = QString::fromStdString(dictation_error_text(error));
    if (error_handler_.handle_error(error)) {
        return text;  // retried: the state stays ERROR
    }
    end_recording();
    set_state(VoiceState::IDLE);
    return text;
}

void VoiceService::log_error_diagnostics() {
    logger_.info("Error diagnostic information:");
    logger_.info(fmt::format("   state: {}", state_value(state())));
    logger_.info(fmt::format("   is_recording: {}", current_ && current_->capturing));
    // A copy made under the lock, so the four figures in the line belong together.
    const VoiceStats s = get_stats();
    logger_.info(fmt::format(
        "   stats: sessions_count={}, success_count={}, error_count={}, total_recording_time={}",
        s.sessions_count, s.success_count, s.error_count, s.total_recording_time));
    if (processor_) {
        processor_->log_diagnostic_info();
    }
    if (client_) {
        logger_.info("Real-time client detailed diagnostics:");
        for (const auto& [key, value] : client_->get_connection_diagnostics()) {
            logger_.info(fmt::format("   {}: {}", key, to_display_string(value)));
        }
    }
}

// One look at the microphone: every whole chunk it has captured goes to the server.
void VoiceService::loop_step() {
    // A tick that fires inside a waiting operation is skipped, not deferred; the timer brings the
    // next one.
    if (!current_ || !current_->capturing || busy_) {
        return;
    }
    // Sending can wait for a reconnection, which serves events. With busy_ raised, a stop or
    // cancel arriving then is queued, and drain() runs it afterwards.
    busy_ = true;
    send_captured_audio();
    busy_ = false;
    drain();
}

void VoiceService::send_captured_audio() {
    // Both are copied because handle_error() and end_recording() can clear current_ before the
    // failure is reported.
    const quint64 id = current_->id;
    const CancellationToken token = current_->token;
    try {
        if (!client_->is_connection_healthy()) {
            logger_.warning("Connection is not healthy in the recording loop.");
            if (client_->last_server_error()) {
                // The server ended the session with an error of its own: reconnecting would
                // meet the same.
                stop_loop();
                // handle_error() is an argument, so it has finished before fail() emits the
                // signal.
                fail(id, token,
                     handle_error(
                         VoiceError(VoiceError::Type::API_ERROR, *client_->last_server_error())));
                end_recording();
                return;
            }
            logger_.warning("Connection diagnostics: " +
                            to_json(client_->get_connection_diagnostics()));
            logger_.info("Attempting to re-establish connection...");
            if (client_->connect() && client_->is_connection_healthy()) {
                logger_.info("Reconnection successful, continuing recording.");
                // The new connection needs its recording session opened again. Sending resumes
                // with the next tick.
                client_->start_recording();
                return;
            }
            logger_.error("Reconnection failed.");
            stop_loop();
            fail(id, token,
                 handle_error(VoiceError(
                     VoiceError::Type::CONNECTION_ERROR,
                     QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                       "The connection to the speech server was lost"))));
            // Needed when handle_error() returned after a retry delay, a case in which it does not
            // end the recording itself.
            end_recording();
            return;
        }
        // A timeout of 0 means no waiting for new audio: the loop takes the chunks that are ready
        // and ends when there are none.
        while (std::optional<std::string> chunk = processor_->get_audio_chunk_sync_base64(0.0)) {
            if (const std::optional<std::string> problem = check_audio_chunk(*chunk)) {
                ++loop_failures_;
                logger_.warning(*problem);
                logger_.warning(fmt::format("Base64 audio data validation failed (failures: {}).",
                                            loop_failures_));
                continue;
            }
            try {
                client_->send_audio_base64(*chunk);
                ++loop_sent_;
                // Every twentieth chunk that was sent triggers a progress line and a look at the
                // buffer, which keeps the log short.
                if (loop_sent_ % 20 == 0) {
                    logger_.debug(fmt::format("Sent {} audio chunks, failures: {}", loop_sent_,
                                              loop_failures_));
                    processor_->monitor_buffer_health();
                }
            } catch (const std::exception& send_error) {
                ++loop_failures_;
                logger_.error(
                    fmt::format("Failed to send base64 audio data: {}", send_error.what()));
                if (loop_failures_ > kMaxLoopFailures) {
                    logger_.error("Too many consecutive send failures, stopping recording.");
                    stop_loop();
                    return;
                }
                // Leaves the remaining chunks for the next tick, which checks the connection first
                // and reconnects if needed.
                break;
            }
        }
    } catch (const WaitCancelled&) {
        // Cancelled (or shutting down) during the reconnection.
        client_.reset();
        end_recording();
        set_state(VoiceState::IDLE);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Recording loop exception: {}", e.what()));
        stop_loop();
        fail(id, token,
             handle_error(VoiceError(VoiceError::Type::AUDIO_ERROR,
                                     fmt::format("Recording loop error: {}", e.what()))));
        end_recording();
    }
}

void VoiceService::stop_loop() {
    // Lets callers stop the loop without knowing whether it runs, and writes the summary once per
    // run.
    if (!loop_timer_->isActive()) {
        return;
    }
    loop_timer_->stop();
    logger_.info(fmt::format("Recording loop finished, sent: {} audio chunks, failures: {}.",
                             loop_sent_, loop_failures_));
}

// On the voice thread, or on the owner's while the voice thread does not run.
void VoiceService::release() {
    logger_.info("Cleaning up voice service resources...");
    // The timer goes first, as its ticks use the client and processor released below.
    stop_loop();
    current_.reset();
    // Requests still waiting are dropped without a signal.
    deferred_.clear();
    client_.reset();
    if (processor_) {
        processor_->cleanup();
        processor_.reset();
    }
    set_state(VoiceState::IDLE);
    // A service used again after a cleanup starts with its full number of tries.
    error_handler_.reset_retry_counts();
    logger_.info("Voice service resources have been cleaned up.");
}

}  // namespace dorvella::voice
