// The voice service on its own thread, driven as its owner drives it (requests that return at
// once, reports as queued signals on the test's thread): the test microphone (ALSA) and the
// local realtime server.

#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "realtime_test_server.h"
#include "services/voice/event_wait.h"
#include "services/voice/voice_service.h"
#include "ui/windows/floating_window/window_service_adapters.h"
#include "voice_test_support.h"

namespace dorvella::voice {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeTestServer;
using testing::ServerAction;
using testing::TestMicrophone;
using testing::VoiceSettings;

// Longer than the 5 s connect and transcription timeouts and the 2 s close timeout of
// fast_options(), so the service reports its own timeout before a wait in Owner gives up.
constexpr auto kAnswerLimit = 30s;

// Serves the test thread's events (where the reports arrive) until `done`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    // With a predicate that stays false this simply serves events for the whole `timeout`; the
    // tests use that to give an unwanted late report the time to arrive.
    return wait_with_events(done, timeout);
}

// A report of the service, as the owner receives it.
struct Report {
    // Started answers a start, Final answers a stop, and Failed can answer either. Partial answers
    // nothing, so start() and stop() wait past it.
    enum class Kind { Started, Partial, Final, Failed } kind;
    quint64 recording;
    // Empty for Started, the transcript for Partial and Final, the error message for Failed.
    std::string text;
};

// Drives the service as the window does and records what it reports, on the test's thread.
class Owner {
public:
    // `context_` is the receiver of each connection, so signals emitted on the voice thread are
    // queued to the test's thread. The lambdas therefore touch `reports` and `states` without a
    // lock, but nothing is added until the test serves events.
    explicit Owner(VoiceService& service) : service_(service) {
        QObject::connect(&service, &VoiceService::recording_started, &context_, [this](quint64 id) {
            reports.push_back({Report::Kind::Started, id, {}});
        });
        QObject::connect(&service, &VoiceService::partial_text, &context_,
                         [this](quint64 id, const QString& text) {
                             reports.push_back({Report::Kind::Partial, id, text.toStdString()});
                         });
        QObject::connect(&service, &VoiceService::final_text, &context_,
                         [this](quint64 id, const QString& text) {
                             reports.push_back({Report::Kind::Final, id, text.toStdString()});
                         });
        QObject::connect(&service, &VoiceService::recording_failed, &context_,
                         [this](quint64 id, const QString& error) {
                             reports.push_back({Report::Kind::Failed, id, error.toStdString()});
                         });
        // Keeps only the state that was entered. Delivery is queued, so `states` can lag behind
        // service.state(), which the tests read directly; wait for the expected number of entries
        // before comparing the list.
        QObject::connect(&service, &VoiceService::state_changed, &context_,
                         [this](VoiceState, VoiceState to) {
                             states.emplace_back(state_value(to));
                             if (on_state) {
                                 on_state(to);
                             }
                         });
    }

    // Starts a new recording and waits for its answer: true when it started; otherwise
    // `error` says why.
    bool start() {
        // Each start gets a new id and a new token. The id keeps wait_for() from taking an answer
        // to an earlier recording, and the new token keeps an earlier cancel() from ending this
        // one.
        recording = ++last_;
        token = CancellationToken();
        service_.start_recording(recording, token);
        const std::optional<Report> answer =
            wait_for(recording, {Report::Kind::Started, Report::Kind::Failed});
        // Cleared on success, so no old message survives. It is also empty when no answer came in
        // time; wait_for() has then already failed the test.
        error = answer && answer->kind == Report::Kind::Failed ? answer->text : std::string();
        return answer && answer->kind == Report::Kind::Started;
    }
    // Stops the recording and waits for its transcript (nothing when it failed; `error` says
    // why).
    std::optional<std::string> stop() {
        service_.stop_recording(recording);
        const std::optional<Report> answer =
            wait_for(recording, {Report::Kind::Final, Report::Kind::Failed});
        error = answer && answer->kind == Report::Kind::Failed ? answer->text : std::string();
        if (answer && answer->kind == Report::Kind::Final) {
            return answer->text;
        }
        return std::nullopt;
    }
    void cancel() {
        // The token goes first, so the recording can already see the cancel when the voice thread
        // gets to the request. There is no wait here, because a cancelled recording sends no
        // answer.
        token.cancel();
        service_.cancel_recording(recording);
    }

    // The first report of `id` of one of `kinds`, waiting for it.
    std::optional<Report> wait_for(quint64 id, std::vector<Report::Kind> kinds) {
        // Holds a copy rather than a pointer into `reports`, because reports that arrive later may
        // move the vector's elements.
        std::optional<Report> found;
        spin_until(
            [&] {
                // Each check scans from the oldest report, so an answer that arrived before the
                // call counts too, and the earliest match wins.
                for (const Report& report : reports) {
                    if (report.recording == id &&
                        std::find(kinds.begin(), kinds.end(), report.kind) != kinds.end()) {
                        found = report;
                        return true;
                    }
                }
                return false;
            },
            kAnswerLimit);
        // A non-fatal failure: the caller still gets an empty optional, which start() turns into
        // false and stop() into no transcript.
        if (!found) {
            ADD_FAILURE() << "the voice service did not answer in time";
        }
        return found;
    }
    // Without an `id` the reports of all recordings are counted.
    int count(Report::Kind kind, std::optional<quint64> id = std::nullopt) const {
        return static_cast<int>(std::count_if(reports.begin(), reports.end(), [&](const Report& r) {
            return r.kind == kind && (!id || r.recording == *id);
        }));
    }

    std::vector<Report> reports;
    std::vector<std::string> states;
    // Runs on the test's thread while events are served, which includes the time spent inside
    // start() and stop().
    std::function<void(VoiceState)> on_state;
    quint64 recording = 0;
    CancellationToken token;
    std::string error;

private:
    VoiceService& service_;
    // Declared after `reports`, `states` and `on_state`, so it is destroyed before them. Its
    // destruction drops the connections, and a signal still queued can't reach a member that is
    // gone.
    QObject context_;
    quint64 last_ = 0;
};

std::string settings_for(const RealtimeTestServer& server, const std::string& extra = {}) {
    // The address comes before `extra` because a key that follows a table header such as [voice]
    // would belong to that table.
    return "ai_gateway_url = \"" + server.gateway_url() + "\"\n" + extra;
}

// Records the retry waits instead of waiting.
struct RecordedSleeps {
    // The sleeper appends on the voice thread while the test reads on its own, so both go through
    // this lock.
    std::mutex mutex;
    std::vector<double> delays;

    // The returned function keeps a pointer to this object, which must therefore outlive the
    // service; the tests declare it before the service for that reason.
    ErrorHandler::Sleeper sleeper() {
        return [this](std::chrono::duration<double> delay) {
            std::lock_guard lock(mutex);
            delays.push_back(delay.count());
        };
    }
    std::vector<double> all() {
        // Returns a copy made under the lock, so the caller can compare it while the voice thread
        // goes on recording.
        std::lock_guard lock(mutex);
        return delays;
    }
};

// Short limits keep a failing test from hanging. Without a sleeper the back-off really waits,
// which the tests that measure time depend on; with one the waits are only recorded.
VoiceServiceOptions fast_options(ErrorHandler::Sleeper sleeper = {}) {
    VoiceServiceOptions options;
    options.health_check_delay = 50ms;
    options.config.transcription_timeout = 5.0;
    options.realtime_timings.connect_timeout = 5s;
    options.realtime_timings.close_timeout = 2s;
    options.retry_sleeper = std::move(sleeper);
    return options;
}

// --- parts without threads --------------------------------------------------------------------

TEST(VoiceHelpers, WebSocketBaseFromGatewayAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://gateway.example:3000/v1", "ws://gateway.example:3000"},
        {"https://gateway.example/v1/", "wss://gateway.example"},
        {"http://localhost:3000", "ws://localhost:3000"},
        {"gateway.example:8080/v1", "ws://gateway.example:8080"},
        {"https://gateway.example/api/v1", "wss://gateway.example/api"},
    };
    for (const auto& [gateway, expected] : cases) {
        EXPECT_EQ(websocket_base_from_gateway(gateway), expected) << gateway;
    }
}

TEST(VoiceHelpers, ChunkCheckBeforeSending) {
    // 4800 bytes are the smallest chunk accepted: 100 ms of 16-bit samples, 2400 of them. The
    // length counted is the decoded one, since 4800 bytes make 6400 Base64 characters.
    EXPECT_EQ(check_audio_chunk(QByteArray(4800, '\1').toBase64().toStdString()), std::nullopt);
    EXPECT_EQ(check_audio_chunk(QByteArray(9600, '\1').toBase64().toStdString()), std::nullopt);
    // Empty text has a message of its own, while a lone "=" is padding without data and counts as
    // invalid Base64, not as empty.
    EXPECT_EQ(check_audio_chunk(""), "Base64 audio data is empty.");
    EXPECT_EQ(check_audio_chunk("****"), "Base64 decoding failed: the text is not valid Base64");
    EXPECT_EQ(check_audio_chunk("="), "Base64 decoding failed: the text is not valid Base64");
    // These 1200 bytes are 1600 characters of Base64; the message names the decoded length.
    EXPECT_EQ(check_audio_chunk(QByteArray(1200, '\1').toBase64().toStdString()),
              "Audio data length is insufficient: 1200 < 4800 bytes.");
}

TEST(VoiceRetryPolicy, BackOffPerKindAndGiveUp) {
    VoiceConfig config;
    RecordedSleeps sleeps;
    ErrorHandler handler(config, sleeps.sleeper());
    const VoiceError connection(VoiceError::Type::CONNECTION_ERROR, "down");
    const VoiceError api(VoiceError::Type::API_ERROR, "bad");
    const VoiceError audio(VoiceError::Type::AUDIO_ERROR, "mic");

    // An audio error is not retried and adds no wait to the recorded list.
    EXPECT_FALSE(handler.handle_error(audio));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(handler.handle_error(connection));
    }
    // The fourth connection error in a row is refused without another wait.
    EXPECT_FALSE(handler.handle_error(connection));
    // API errors have a count of their own, so this one is still retried although the connection
    // retries are used up.
    EXPECT_TRUE(handler.handle_error(api));
    // Six calls leave four waits. The connection waits double from 2 s (2, 4, 8), the API error
    // starts at its own 1 s, and the audio error and the fourth connection error add none.
    EXPECT_EQ(sleeps.all(), (std::vector<double>{2.0, 4.0, 8.0, 1.0}));

    // After the reset the next connection error waits 2 s again instead of being refused.
    handler.reset_retry_counts();
    EXPECT_TRUE(handler.handle_error(connection));
    EXPECT_EQ(sleeps.all().back(), 2.0);
}

// --- the service --------------------------------------------------------------------------

TEST(VoiceServiceLifecycle, ConstructionAndCleanupTouchNothing) {
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server));
    // Created before the service, so that messages from its construction are captured too.
    testing::LogCapture log;
    {
        VoiceService service(&settings.store(), fast_options());
        EXPECT_EQ(service.state(), VoiceState::IDLE);
        EXPECT_TRUE(service.is_available());
        service.cleanup();
        EXPECT_EQ(service.state(), VoiceState::IDLE);
    }
    // Checked after the block has closed, so the destructor, which runs after an explicit
    // cleanup() here, is covered as well.
    EXPECT_TRUE(server.connections().empty());
    EXPECT_FALSE(log.contains("audio devices")) << "PortAudio was opened";
    EXPECT_TRUE(log.has("", "voice_service", "INFO", "Cleaning up voice service resources..."));
    EXPECT_TRUE(
        log.has("", "voice_service", "INFO", "Voice service resources have been cleaned up."));
}

TEST(VoiceServiceLifecycle, DisabledServiceRefusesToRecord) {
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server, "[voice]\nenabled = false\n"));
    VoiceService service(&settings.store(), fast_options());
    Owner owner(service);
    testing::LogCapture log;
    const VoiceState before = service.state();
    EXPECT_FALSE(owner.start());
    EXPECT_EQ(owner.error, DICTATION_OFF_MESSAGE);
    EXPECT_EQ(service.state(), before);
    // State changes and reports are queued to the same context in the order they were emitted, so
    // a change made before the refusal would already be in this list.
    EXPECT_TRUE(owner.states.empty());
    EXPECT_FALSE(service.is_available());
    EXPECT_TRUE(log.has("", "voice_service", "WARNING", "Voice function is disabled."));
    EXPECT_TRUE(server.connections().empty());
}

TEST(VoiceServiceLifecycle, NoMicrophoneFailsTheStartCleanly) {
    // Declared first, so it is in place before the service looks for a device and stays until the
    // service is gone.
    testing::NoMicrophone no_microphone;
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server));
    RecordedSleeps sleeps;
    VoiceService service(&settings.store(), fast_options(sleeps.sleeper()));
    Owner owner(service);
    testing::LogCapture log;
    // The helper can't hide a real capture device on every machine; where the start succeeds there
    // is nothing to test.
    if (owner.start()) {
        GTEST_SKIP() << "this machine has a real capture device";
    }
    // No microphone is no connection problem: nothing is retried, the user is told at once.
    EXPECT_EQ(owner.error, NO_MICROPHONE_MESSAGE);
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_TRUE(sleeps.all().empty());
    ASSERT_TRUE(service.last_error().has_value());
    EXPECT_EQ(service.last_error()->message(), NO_MICROPHONE_MESSAGE);
    // The user's message stays short and the technical cause is kept in the details. value_or("")
    // lets missing details fail the check instead of throwing.
    EXPECT_NE(service.last_error()->details().value_or("").find("No available audio input devices"),
              std::string::npos);
    EXPECT_TRUE(log.has("", "voice_service", "ERROR", "   Error message: No microphone was found"));
    // The failure left the service idle, so a second start looks for a microphone again and gets
    // its own single report, two in all.
    EXPECT_FALSE(owner.start());
    EXPECT_EQ(owner.error, NO_MICROPHONE_MESSAGE);
    EXPECT_EQ(owner.count(Report::Kind::Failed), 2);
    EXPECT_TRUE(server.connections().empty());
    service.cleanup();
    EXPECT_EQ(service.state(), VoiceState::IDLE);
}

// The microphone and the server are fixture members, so they exist before a test creates its
// service and outlast it when the test body ends.
class VoiceServiceTest : public ::testing::Test {
protected:
    // Until the server has received at least `bytes` of audio on its first connection.
    bool server_received_audio(qsizetype bytes) {
        return server_.wait_for(
            [&] {
                // One snapshot serves both checks, so the size is read from the same list that was
                // found not to be empty.
                const auto connections = server_.connections();
                return !connections.empty() && connections.front().audio.size() >= bytes;
            },
            20s);
    }
    // Until the server's first connection holds at least `appends` appends (serving the test
    // thread's events meanwhile: the reports arrive there).
    bool server_appends(int appends, std::size_t connection = 0) {
        return spin_until([&] {
            const auto connections = server_.connections();
            // `connection` is an index from 0. The size check comes first because a second
            // connection may not have been made yet.
            return connections.size() > connection && connections[connection].appends >= appends;
        });
    }

    TestMicrophone microphone_;
    RealtimeTestServer server_;
};

std::string closed_gateway() {
    // A port that was just in use and is closed again when the block ends: connecting to it is
    // refused at once instead of running into the connect timeout.
    int closed_port = 0;
    {
        RealtimeTestServer gone;
        closed_port = gone.port();
    }
    return "ai_gateway_url = \"http://127.0.0.1:" + std::to_string(closed_port) + "/v1\"\n";
}

TEST_F(VoiceServiceTest, ConnectionFailuresBackOffThenGiveUp) {
    VoiceSettings settings(closed_gateway());
    RecordedSleeps sleeps;
    VoiceService service(&settings.store(), fast_options(sleeps.sleeper()));
    Owner owner(service);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(owner.start());
        EXPECT_EQ(owner.error, "The speech server could not be reached: Connection refused");
        // Retried: the service stays in error, so the next start tries again.
        EXPECT_EQ(service.state(), VoiceState::ERROR) << attempt;
    }
    // start() returns at the Failed report, which follows the back-off, so all three waits are
    // recorded by now. They double from 2 s: 2, 4, 8.
    EXPECT_EQ(sleeps.all(), (std::vector<double>{2.0, 4.0, 8.0}));
    EXPECT_FALSE(owner.start());
    // Given up: no wait, the service is idle again.
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    // Still three entries: the fourth failure ended the retries and added no wait.
    EXPECT_EQ(sleeps.all().size(), 3u);
    ASSERT_TRUE(service.last_error().has_value());
    EXPECT_EQ(service.last_error()->error_type(), VoiceError::Type::CONNECTION_ERROR);
    // Counts failures rather than retries: three that were retried and the one that was given up.
    EXPECT_EQ(service.get_stats().error_count, 4);
}

TEST_F(VoiceServiceTest, BackOffWaitsOnTheVoiceThread) {
    VoiceSettings settings(closed_gateway());
    VoiceServiceOptions options = fast_options();
    // Waits really happen here, as no sleeper is given. Doubling from 0.05 s gives the 50, 100 and
    // 200 ms checked below.
    options.config.connection_retry_delay = 0.05;
    VoiceService service(&settings.store(), options);
    Owner owner(service);
    for (const auto minimum : {50ms, 100ms, 200ms}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(owner.start());
        // The failure is reported only after the wait, so the time start() takes includes it. Only
        // the lower bound is checked, because a busy machine can make it longer.
        EXPECT_GE(std::chrono::steady_clock::now() - start, minimum);
    }
}

TEST_F(VoiceServiceTest, CleanupEndsALongBackOff) {
    VoiceSettings settings("ai_gateway_url = \"http://127.0.0.1:1/v1\"\n");
    VoiceServiceOptions options = fast_options();
    // Ten minutes, far above the 10 s limit below, so the test can pass only if cleanup() cuts the
    // wait short.
    options.config.connection_retry_delay = 600.0;
    VoiceService service(&settings.store(), options);
    Owner owner(service);
    // Sent directly, because owner.start() would wait for a report that comes after the back-off,
    // and would record a failure when its 30 s ran out.
    service.start_recording(1, CancellationToken());
    // The error state is visible while the back-off is still running, which shows that cleanup()
    // below meets the service in the middle of its wait.
    ASSERT_TRUE(spin_until([&] { return service.state() == VoiceState::ERROR; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    service.cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    // Serves events for a while, so that a report already queued would show up in the check below.
    spin_until([] { return false; }, 100ms);
    EXPECT_TRUE(owner.reports.empty()) << "a recording ended by the cleanup was reported";
}

TEST_F(VoiceServiceTest, SpokenSentenceReachesTheServerSampleForSample) {
    const QByteArray& speech = testing::speech_pcm();
    // Played when the commit arrives, so both the partial and the final text come during
    // owner.stop().
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_delta("The quick")),
         ServerAction::send_json(
             testing::transcription_completed("The quick brown fox jumps over the lazy dog."))});
    VoiceSettings settings(settings_for(server_));
    settings.store().set("voice.openai_api_key", "sk-voice-key");
    VoiceService service(&settings.store(), fast_options());
    Owner owner(service);
    // Runs inside owner.stop(), whose wait delivers the queued change to processing. It must be
    // set before the stop; otherwise the microphone stays open and the stream has no end of file
    // to stop at.
    owner.on_state = [&](VoiceState to) {
        if (to == VoiceState::PROCESSING) {
            microphone_.close();  // lets the stream stop: the device reads end of file
        }
    };

    ASSERT_TRUE(owner.start()) << owner.error;
    EXPECT_EQ(service.state(), VoiceState::RECORDING);
    microphone_.feed(speech);
    // Stopping only after the whole speech has arrived makes the exact byte and append counts
    // below possible.
    ASSERT_TRUE(server_received_audio(speech.size()));
    const auto transcript = owner.stop();
    ASSERT_TRUE(transcript.has_value()) << owner.error;
    EXPECT_EQ(*transcript, "The quick brown fox jumps over the lazy dog.");

    const auto connections = server_.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& connection = connections.front();
    EXPECT_EQ(connection.headers.at("authorization"), "Bearer sk-voice-key");
    // One clear belongs to the start of a recording; a cancel would add another.
    EXPECT_EQ(connection.clears, 1);
    EXPECT_EQ(connection.commits, 1);
    ASSERT_EQ(connection.audio.size(), speech.size())
        << "samples sent: " << connection.audio.size() / 2;
    // One append for each 4800-byte block; 48000 bytes, for example, would make 10 appends.
    EXPECT_EQ(connection.appends, speech.size() / 4800);
    for (const std::string& violation : server_.violations()) {
        ADD_FAILURE() << violation;
    }
    // The server holds the captured speech, each 100 ms block levelled and filtered.
    int loud_blocks = 0;
    for (qsizetype at = 0; at < connection.audio.size(); at += 4800) {
        const QByteArray block = connection.audio.mid(at, 4800);
        // Blocks are levelled and filtered, so they can't be compared with the input byte for
        // byte. A full block counts as loud when fewer than 2400 of its 4800 bytes are zero, which
        // tells speech from silence.
        if (block.count('\0') < block.size() / 2) {
            ++loud_blocks;
        }
    }
    // At least 11 blocks, or 1.1 s of sound: the right number of bytes alone could also be
    // silence.
    EXPECT_GT(loud_blocks, 10);

    // stop() returns at the final text, and the change to idle may still be queued then, so wait
    // for all four states before comparing them.
    spin_until([&] { return owner.states.size() >= 4; });
    EXPECT_EQ(owner.count(Report::Kind::Partial), 1);
    EXPECT_EQ(owner.count(Report::Kind::Final), 1);
    EXPECT_EQ(owner.states,
              (std::vector<std::string>{"connecting", "recording", "processing", "idle"}));
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_EQ(service.get_stats().sessions_count, 1);
    EXPECT_EQ(service.get_stats().success_count, 1);
    // The speech is in no log file (whose daily file takes every level).
    EXPECT_EQ(testing::log_files_text().find("lazy dog"), std::string::npos);
    EXPECT_EQ(testing::log_files_text().find("The quick"), std::string::npos);
}

TEST_F(VoiceServiceTest, AlreadyRecordingAndMissingTranscript) {
    // Only a partial text and no completed one, so the stop has to end by its timeout, shortened
    // to 0.3 s below.
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_delta("partial"))});
    VoiceSettings settings(settings_for(server_));
    VoiceServiceOptions options = fast_options();
    options.config.transcription_timeout = 0.3;
    VoiceService service(&settings.store(), options);
    Owner owner(service);
    microphone_.feed(QByteArray(), true);

    ASSERT_TRUE(owner.start()) << owner.error;
    const quint64 first = owner.recording;
    testing::LogCapture log;
    // A second start while recording is refused; the first recording goes on.
    service.start_recording(first + 1, CancellationToken());
    ASSERT_TRUE(owner.wait_for(first + 1, {Report::Kind::Failed}).has_value());
    EXPECT_EQ(service.state(), VoiceState::RECORDING);
    ASSERT_TRUE(server_appends(3));
    EXPECT_EQ(owner.stop(), std::nullopt);
    EXPECT_EQ(owner.error, NO_TRANSCRIPT_MESSAGE);
    // The partial text received earlier is not passed off as the final transcript when the timeout
    // ends the wait.
    EXPECT_EQ(owner.count(Report::Kind::Final), 0);
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    // A stop without a recording is only logged.
    const std::size_t reports = owner.reports.size();
    service.stop_recording(first);
    // A stop that is only logged gives nothing to wait for, so events are served for a fixed time
    // before the reports are counted again.
    spin_until([] { return false; }, 200ms);
    EXPECT_EQ(owner.reports.size(), reports);
    EXPECT_TRUE(log.has("", "voice_service", "WARNING", "Already recording."));
    EXPECT_TRUE(
        log.has("", "voice_service", "WARNING", "Timeout while getting transcription result."));
    EXPECT_TRUE(
        log.has("", "voice_service", "INFO", "Recording finished, transcription result: None..."));
    EXPECT_TRUE(log.has("", "voice_service", "WARNING", "Not currently recording."));
}

TEST_F(VoiceServiceTest, CleanupDuringARecordingStopsEverything) {
    VoiceSettings settings(settings_for(server_));
    VoiceService service(&settings.store(), fast_options());
    Owner owner(service);
    microphone_.feed(testing::speech_pcm(), true);
    ASSERT_TRUE(owner.start()) << owner.error;
    ASSERT_TRUE(server_appends(5));
    service.cleanup();
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    // The server sees the connection close a little after cleanup() returns, so this has to be
    // waited for.
    ASSERT_TRUE(server_.wait_for([&] { return server_.connections().front().closed; }, 10s));
    // Read after the close, when no more audio can arrive on this connection. The same number at
    // the end shows that the second recording's audio went elsewhere.
    const int appends = server_.connections().front().appends;
    EXPECT_EQ(server_.connections().front().commits, 0) << "no orderly stop after cleanup";

    // The service can be used again after a cleanup.
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_completed("again"))});
    ASSERT_TRUE(owner.start()) << owner.error;
    // Some audio first: a recording without any is not committed (the server refuses an empty
    // buffer).
    ASSERT_TRUE(server_appends(1, 1));
    EXPECT_EQ(owner.stop(), "again");
    EXPECT_EQ(server_.connections().front().appends, appends);
    service.cleanup();
    EXPECT_TRUE(server_.wait_for([&] { return server_.connections().back().closed; }, 10s));
}

// A cancelled recording ends at once and reports nothing: while it connects (the server never
// answers the handshake) and while it records (nothing is committed, the server's buffer is
// cleared); the next recording works.
TEST_F(VoiceServiceTest, ACancelledRecordingEndsAtOnceAndReportsNothing) {
    // Accepts the TCP connection but never answers the WebSocket handshake, which holds the
    // service in its connecting phase.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    VoiceSettings silent_settings(
        "ai_gateway_url = \"http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/v1\"\n");
    {
        VoiceServiceOptions options = fast_options();
        // Well above the 10 s limits below, so a quick end can come only from the cancel and not
        // from the connect timeout.
        options.realtime_timings.connect_timeout = 60s;
        VoiceService service(&silent_settings.store(), options);
        Owner owner(service);
        // Called directly, since owner.start() would wait for an answer that never comes. The
        // owner's own token is passed and its recording id set by hand, so that owner.cancel()
        // reaches this recording.
        service.start_recording(1, owner.token);
        owner.recording = 1;
        // A pending connection shows that the service has got as far as connecting. QTcpServer
        // notices it only while this thread serves events.
        ASSERT_TRUE(spin_until([&] { return silent.hasPendingConnections(); }));
        const auto start = std::chrono::steady_clock::now();
        owner.cancel();
        ASSERT_TRUE(spin_until([&] { return service.state() == VoiceState::IDLE; }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        spin_until([] { return false; }, 200ms);
        EXPECT_TRUE(owner.reports.empty());
    }

    // Waits for the first commit. The cancelled recording must not commit, so the script is still
    // there for the one after it.
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_completed("after the cancel"))});
    VoiceSettings settings(settings_for(server_));
    VoiceService service(&settings.store(), fast_options());
    Owner owner(service);
    microphone_.feed(testing::speech_pcm(), true);
    ASSERT_TRUE(owner.start()) << owner.error;
    ASSERT_TRUE(server_appends(3));
    const quint64 cancelled = owner.recording;
    owner.cancel();
    ASSERT_TRUE(spin_until([&] { return service.state() == VoiceState::IDLE; }));
    // The first clear came with the start, the second with the cancel. It discards the audio
    // already sent, so that none of it ends up in the next transcript.
    ASSERT_TRUE(spin_until([&] { return server_.connections().front().clears == 2; }));
    EXPECT_EQ(server_.connections().front().commits, 0);

    ASSERT_TRUE(owner.start()) << owner.error;
    // The third clear, from the new start. Audio counted before it would be wiped, so the wait for
    // new audio has to come after it.
    ASSERT_TRUE(spin_until([&] { return server_.connections().front().clears == 3; }));
    // The connection is shared, so its count goes on from the first recording. At 7 appends, for
    // example, this waits for the 8th, which leaves audio in the buffer for the commit.
    ASSERT_TRUE(server_appends(server_.connections().front().appends + 1));
    EXPECT_EQ(owner.stop(), "after the cancel");
    for (const Report& report : owner.reports) {
        // Started is allowed because it was reported before the cancel; anything else with that id
        // is an error.
        EXPECT_TRUE(report.recording != cancelled || report.kind == Report::Kind::Started)
            << "reported for the cancelled recording: " << report.text;
    }
    EXPECT_EQ(server_.connections().size(), 1u) << "the connection is kept";
}

// The window's handle: a transcript part already on its way to the main thread when the user
// cancels is dropped there, never delivered.
TEST_F(VoiceServiceTest, APartialQueuedBeforeTheCancelIsNeverDelivered) {
    VoiceSettings settings(settings_for(server_));
    // The handle takes ownership of the service, while the settings store is only pointed to and
    // must outlive the handle.
    auto handle =
        ui::voice_service_handle(std::make_unique<VoiceService>(&settings.store(), fast_options()));
    std::vector<std::string> partials;
    bool started = false;
    ui::VoiceServiceHandle::Listeners listeners;
    listeners.started = [&](std::uint64_t) { started = true; };
    listeners.partial = [&](std::uint64_t, const std::string& text) { partials.push_back(text); };
    listeners.finished = [](std::uint64_t, const std::string&) {};
    // A cancel is no failure, so any error report here fails the test.
    listeners.failed = [](std::uint64_t, const std::string& error) {
        ADD_FAILURE() << "failed: " << error;
    };
    handle->set_listeners(listeners);
    microphone_.feed(QByteArray(), true);
    handle->start(1);
    ASSERT_TRUE(spin_until([&] { return started; }));
    server_.run_on_all({ServerAction::send_json(testing::transcription_delta("one "))});
    // The first part has to arrive, which proves that the path works; otherwise the later parts
    // could be missing for another reason.
    ASSERT_TRUE(spin_until([&] { return !partials.empty(); }));

    // More parts arrive while the main thread serves no events; then the user cancels.
    server_.run_on_all({ServerAction::send_json(testing::transcription_delta("two ")),
                        ServerAction::send_json(testing::transcription_delta("three"))});
    // Must be a plain sleep: spin_until() would serve events and deliver the two parts before the
    // cancel, leaving nothing queued to drop.
    std::this_thread::sleep_for(500ms);  // the voice thread reports them meanwhile
    handle->cancel();
    // Events are served again only now, after the cancel, which gives the queued parts their
    // chance to be delivered.
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(partials, std::vector<std::string>{"one "});
    handle->cleanup();
}

struct KeyCase {
    const char* name;
    const char* stored;    // nullptr: no voice key in the settings
    const char* provider;  // nullptr: no OpenAI provider key
    const char* env;       // nullptr: OPENAI_API_KEY unset
    std::string header;    // empty: nothing may be sent
};

class VoiceServiceKeys : public VoiceServiceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(VoiceServiceKeys, RealtimeKeyComesFromTheVoiceKeyTheProviderKeyThenTheEnvironment) {
    const KeyCase& c = GetParam();
    // Set or unset in each case, so that a key in the environment of whoever runs the tests can't
    // change the result.
    testing::ScopedEnv env("OPENAI_API_KEY",
                           c.env != nullptr ? std::optional<std::string>(c.env) : std::nullopt);
    VoiceSettings settings(settings_for(server_));
    for (const auto& [key, value] : {std::pair{"voice.openai_api_key", c.stored},
                                     std::pair{"providers.openai.api_key", c.provider}}) {
        if (value != nullptr) {
            // Saved protected, read back by a fresh store.
            ASSERT_TRUE(settings.store().set(key, value));
        }
    }
    ASSERT_TRUE(settings.store().save());
    // A second store reads the file again, so the service gets what was saved and not a value held
    // in the first store's memory.
    auto store = testing::make_config_manager(settings.dir());
    VoiceService service(store.get(), fast_options());
    Owner owner(service);
    microphone_.feed(QByteArray(), true);
    testing::LogCapture log;
    const bool started = owner.start();
    // Ends the recording before the server and the log are examined. last_error() still holds its
    // value afterwards, as the check below relies on.
    service.cleanup();
    const auto connections = server_.connections();
    // Without any key the start must fail before a connection is made, not be turned away by the
    // server.
    if (c.header.empty()) {
        EXPECT_FALSE(started);
        EXPECT_TRUE(connections.empty()) << "connected without a key";
        ASSERT_TRUE(service.last_error().has_value());
        EXPECT_EQ(service.last_error()->message(), NO_KEY_MESSAGE);
        return;
    }
    ASSERT_TRUE(started);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.front().headers.at("authorization"), c.header);
    for (const char* secret : {c.stored, c.provider}) {
        if (secret != nullptr) {
            EXPECT_FALSE(log.contains(secret)) << "the key reached the log";
        }
    }
}

// Each case removes the source that won the one before. With all three keys set the voice key is
// sent, without it the provider key, then the environment's, and with none left nothing may be
// sent.
INSTANTIATE_TEST_SUITE_P(Sources, VoiceServiceKeys,
                         ::testing::Values(KeyCase{"voice_key", "sk-stored", "sk-provider",
                                                   "sk-env", "Bearer sk-stored"},
                                           KeyCase{"provider_key", nullptr, "sk-provider", "sk-env",
                                                   "Bearer sk-provider"},
                                           KeyCase{"environment", nullptr, nullptr, "sk-env",
                                                   "Bearer sk-env"},
                                           KeyCase{"none", nullptr, nullptr, nullptr, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the key may go: encrypted anywhere, unencrypted only to this machine.
TEST(VoiceHelpers, KeyIsNeverSentInClearToAnotherMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"wss://gateway.example", false},    {"ws://127.0.0.1:3000", false},
        {"ws://localhost:3000", false},      {"ws://[::1]:3000", false},
        {"ws://gateway.example:3000", true}, {"ws://10.0.0.5", true},
    };
    for (const auto& [base, refused] : cases) {
        // The result holds the reason for a refusal and is empty when the key may be sent, so only
        // its presence is compared.
        EXPECT_EQ(refuse_cleartext_key(base).has_value(), refused) << base;
    }
}

struct GatewayCase {
    const char* name;
    // May contain the markers {server}, {user} and {port}, filled in by the test because the
    // server's port is known only once it runs.
    std::string settings;
    bool connects;
};

class VoiceServiceGateway : public VoiceServiceTest,
                            public ::testing::WithParamInterface<GatewayCase> {};

// The realtime address from the settings; an http gateway on another machine is refused before
// anything is sent, and the user is told why.
TEST_P(VoiceServiceGateway, AddressFromTheSettings) {
    const GatewayCase& c = GetParam();
    std::string text = c.settings;
    const std::string marker = "{server}";
    // Each marker is replaced once, at its first place; a case without it keeps its text
    // unchanged.
    if (const auto at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), server_.gateway_url());
    }
    const std::string user_marker = "{user}";
    if (const auto at = text.find(user_marker); at != std::string::npos) {
        text.replace(at, user_marker.size(), "ann:hunter2@");
    }
    const std::string port_marker = "{port}";
    if (const auto at = text.find(port_marker); at != std::string::npos) {
        text.replace(at, port_marker.size(), std::to_string(server_.port()));
    }
    VoiceSettings settings(text);
    // A key is set in each case, so that a refused start is due to the address and not to a
    // missing key.
    ASSERT_TRUE(settings.store().set("voice.openai_api_key", "sk-voice-key"));
    ASSERT_TRUE(settings.store().save());
    auto store = testing::make_config_manager(settings.dir());
    VoiceService service(store.get(), fast_options());
    Owner owner(service);
    microphone_.feed(QByteArray(), true);
    testing::LogCapture log;
    const bool started = owner.start();
    service.cleanup();
    EXPECT_EQ(started, c.connects) << owner.error;
    // A refused address must leave no connection at all, which shows that the check comes before
    // connecting.
    EXPECT_EQ(server_.connections().size(), c.connects ? 1u : 0u);
    // A user name and password in the address reach neither the log nor the server.
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
    EXPECT_EQ(testing::log_files_text().find("hunter2"), std::string::npos);
    if (!c.connects) {
        ASSERT_TRUE(service.last_error().has_value());
        EXPECT_NE(service.last_error()->message().find("not encrypted"), std::string::npos);
    }
}

// In top_level_wins the address in the table is one that would be refused, so a successful start
// proves that the top-level address was used.
INSTANTIATE_TEST_SUITE_P(
    Settings, VoiceServiceGateway,
    ::testing::Values(
        GatewayCase{"top_level", "ai_gateway_url = \"{server}\"\n", true},
        GatewayCase{"ai_services", "[ai_services]\nai_gateway_url = \"{server}\"\n", true},
        GatewayCase{"user_and_password", "ai_gateway_url = \"http://{user}127.0.0.1:{port}/v1\"\n",
                    true},
        GatewayCase{"top_level_wins",
                    "ai_gateway_url = \"{server}\"\n[ai_services]\nai_gateway_url = "
                    "\"http://gateway.example/v1\"\n",
                    true},
        GatewayCase{"cleartext_elsewhere_refused",
                    "[ai_services]\nai_gateway_url = \"http://gateway.example:3000/v1\"\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvella::voice
