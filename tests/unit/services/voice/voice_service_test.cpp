// The voice service on its own thread: the test microphone (ALSA) and the local realtime server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "realtime_test_server.h"
#include "services/voice/voice_service.h"
#include "voice_test_support.h"

namespace dorvella::voice {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeTestServer;
using testing::ServerAction;
using testing::TestMicrophone;
using testing::VoiceSettings;

// Runs the voice service from microphone to transcript and checks its states, callbacks, log and
// statistics against what the server received. Small parts such as address conversion, retry
// policy and state observers are tested first without threads. In the service tests each request
// returns a future, which get() waits for, and callbacks may run beside the test, so most of what
// they collect is locked or atomic. A recording also depends on the microphone: it either keeps
// supplying audio or must be closed while the service is stopping, or the stream would not end.
constexpr auto kFutureLimit = 30s;

// Waits with a limit and hands out the result. An exception stored in the future is thrown again
// here, which the test of the disabled service relies on.
template <typename T>
T get(std::future<T> future) {
    if (future.wait_for(kFutureLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the voice thread did not answer in time";
        // There is no value to return at this point, so the whole test program ends. The failure
        // is recorded first, so the cause is still printed.
        std::abort();
    }
    return future.get();
}

// The extra text goes after the address because in TOML a table header claims the keys that follow
// it. With "[voice]" first, ai_gateway_url would become a key of that table.
std::string settings_for(const RealtimeTestServer& server, const std::string& extra = {}) {
    return "ai_gateway_url = \"" + server.gateway_url() + "\"\n" + extra;
}

// Records the retry waits instead of waiting.
struct RecordedSleeps {
    // The sleeper can be called on the voice thread while the test reads the list.
    std::mutex mutex;
    std::vector<double> delays;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // handler or service that uses it. The tests declare it first for that reason.
    ErrorHandler::Sleeper sleeper() {
        return [this](std::chrono::duration<double> delay) {
            std::lock_guard lock(mutex);
            // Delays are stored in seconds, so 2.0 means two seconds.
            delays.push_back(delay.count());
        };
    }
    // Gives out a copy made under the lock, so the caller can compare it while new waits are being
    // recorded.
    std::vector<double> get() {
        std::lock_guard lock(mutex);
        return delays;
    }
};

// Without a sleeper the service really waits between attempts, which two of the tests below need.
// The others pass a recorder so that the waits cost no time.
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
    // An http address becomes ws and https becomes wss, and a missing scheme counts as http. A
    // final "/v1" is removed with or without a slash behind it, but a path in front of it stays:
    // "/api/v1" leaves "/api".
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
    // The limit applies to the decoded bytes, not to the text. 4800 bytes are 6400 Base64
    // characters and exactly enough, while 1200 bytes are refused although their text has 1600
    // characters.
    EXPECT_EQ(check_audio_chunk(QByteArray(4800, '\1').toBase64().toStdString()), std::nullopt);
    EXPECT_EQ(check_audio_chunk(QByteArray(9600, '\1').toBase64().toStdString()), std::nullopt);
    EXPECT_EQ(check_audio_chunk(""), "Base64 audio data is empty.");
    EXPECT_EQ(check_audio_chunk("****"), "Base64 decoding failed: the text is not valid Base64");
    EXPECT_EQ(check_audio_chunk("="), "Base64 decoding failed: the text is not valid Base64");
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

    // An audio error is not retried and causes no wait, so it leaves no entry in the recorded
    // delays.
    EXPECT_FALSE(handler.handle_error(audio));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(handler.handle_error(connection));
    }
    // The fourth connection error in a row is refused, again without a wait: the list below holds
    // three connection delays, not four.
    EXPECT_FALSE(handler.handle_error(connection));
    EXPECT_TRUE(handler.handle_error(api));
    // Connection delays double from 2 s to 4 s and 8 s. The API error is counted separately, so it
    // starts with its own first delay of 1 s although the connection retries are used up.
    EXPECT_EQ(sleeps.get(), (std::vector<double>{2.0, 4.0, 8.0, 1.0}));

    handler.reset_retry_counts();
    EXPECT_TRUE(handler.handle_error(connection));
    // After the reset the delay starts at 2 s again instead of going on to 16 s.
    EXPECT_EQ(sleeps.get().back(), 2.0);
}

TEST(VoiceStateManager, ObserversRunInOrderAndSurviveAFailingOne) {
    StateManager manager;
    std::vector<std::string> calls;
    manager.add_callback([&](VoiceState from, VoiceState to) {
        calls.push_back(std::string("a:") + std::string(state_value(from)) + ">" +
                        std::string(state_value(to)));
    });
    // Registered between two working observers, so the entries of the third one show that an
    // exception does not stop the round. The returned number is what remove_callback() needs.
    const int failing = manager.add_callback(
        [](VoiceState, VoiceState) { throw std::runtime_error("observer failed"); });
    manager.add_callback([&](VoiceState, VoiceState to) {
        calls.push_back(std::string("c:") + std::string(state_value(to)));
    });
    testing::LogCapture log;
    manager.set_state(VoiceState::CONNECTING);
    // Setting the state it already has is no change, so no observer is called and the failing one
    // does not log a second time.
    manager.set_state(VoiceState::CONNECTING);
    manager.remove_callback(failing);
    manager.set_state(VoiceState::ERROR);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:idle>connecting", "c:connecting",
                                               "a:connecting>error", "c:error"}));
    // One entry is expected: the observer failed on the change to connecting and was removed
    // before the change to error.
    EXPECT_EQ(
        log.count("", "voice_service", "ERROR", "State callback execution failed: observer failed"),
        1);
}

// --- the service --------------------------------------------------------------------------

TEST(VoiceServiceLifecycle, ConstructionAndCleanupTouchNothing) {
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server));
    testing::LogCapture log;
    {
        // The inner block destroys the service before the checks, so they cover the destructor as
        // well as the explicit cleanup.
        VoiceService service(&settings.store(), fast_options());
        EXPECT_EQ(service.state(), VoiceState::IDLE);
        EXPECT_TRUE(service.is_available());
        service.cleanup();
        EXPECT_EQ(service.state(), VoiceState::IDLE);
    }
    EXPECT_TRUE(server.connections().empty());
    // The log is searched for a trace of audio devices, since opening PortAudio cannot be seen
    // from outside the service.
    EXPECT_FALSE(log.contains("audio devices")) << "PortAudio was opened";
    EXPECT_TRUE(log.has("", "voice_service", "INFO", "Cleaning up voice service resources..."));
    EXPECT_TRUE(
        log.has("", "voice_service", "INFO", "Voice service resources have been cleaned up."));
}

TEST(VoiceServiceLifecycle, DisabledServiceRefusesToRecord) {
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server, "[voice]\nenabled = false\n"));
    VoiceService service(&settings.store(), fast_options());
    get(service.initialize());  // reads the settings (the microphone part may fail here)
    testing::LogCapture log;
    // The state is remembered and not assumed to be idle, because the outcome of the
    // initialization depends on the machine. What counts is that the refused start does not change
    // it.
    const VoiceState before = service.state();
    EXPECT_FALSE(get(service.start_recording()));
    EXPECT_EQ(service.state(), before);
    EXPECT_TRUE(log.has("", "voice_service", "WARNING", "Voice function is disabled."));
    // The inner handler checks type and text and then throws again, because EXPECT_THROW must
    // still see the exception leave the block.
    EXPECT_THROW(
        {
            try {
                get(service.recording_session());
            } catch (const VoiceError& e) {
                EXPECT_EQ(e.error_type(), VoiceError::Type::AUDIO_ERROR);
                EXPECT_EQ(e.message(), "Unable to start recording session.");
                throw;
            }
        },
        VoiceError);
}

TEST(VoiceServiceLifecycle, NoMicrophoneFailsInitializationCleanly) {
    testing::NoMicrophone no_microphone;
    RealtimeTestServer server;
    VoiceSettings settings(settings_for(server));
    RecordedSleeps sleeps;
    VoiceService service(&settings.store(), fast_options(sleeps.sleeper()));
    // Counted atomically, as the callback may run on the voice thread while the test reads the
    // number.
    std::atomic<int> errors{0};
    service.set_on_error([&](const VoiceError&) { ++errors; });
    testing::LogCapture log;
    const bool ok = get(service.initialize());
    if (ok) {
        // Hiding the test devices cannot hide real hardware. Where a capture device exists,
        // initialization succeeds and there is no failure to examine.
        GTEST_SKIP() << "this machine has a real capture device";
    }
    // No microphone is no connection problem: nothing is retried, the user is told at once.
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_TRUE(sleeps.get().empty());
    EXPECT_EQ(errors, 1);
    ASSERT_TRUE(service.last_error().has_value());
    EXPECT_EQ(service.last_error()->message(), NO_MICROPHONE_MESSAGE);
    // The message is the text for the user, and the technical cause is kept apart in the details.
    EXPECT_NE(service.last_error()->details().value_or("").find("No available audio input devices"),
              std::string::npos);
    EXPECT_TRUE(log.has("", "voice_service", "ERROR", "   Error message: No microphone was found"));
    EXPECT_FALSE(get(service.start_recording()));
    // The microphone is a precondition for connecting: the failed start must not have reached the
    // server.
    EXPECT_TRUE(server.connections().empty());
    service.cleanup();
    EXPECT_EQ(service.state(), VoiceState::IDLE);
}

// The services are local to each test and so are destroyed before the microphone and the server,
// which they use until their end.
class VoiceServiceTest : public ::testing::Test {
protected:
    // Until the server has received at least `bytes` of audio on its first connection.
    bool server_received_audio(qsizetype bytes) {
        // Waits for the total received so far, however it is split into messages. Tests call it
        // before stopping, so that no audio is still under way when the microphone is closed.
        return server_.wait_for(
            [&] {
                const auto connections = server_.connections();
                return !connections.empty() && connections.front().audio.size() >= bytes;
            },
            20s);
    }

    TestMicrophone microphone_;
    RealtimeTestServer server_;
};

TEST_F(VoiceServiceTest, ConnectionFailuresBackOffThenGiveUp) {
    int closed_port = 0;
    {
        // A server that lives only for this block supplies a port where nothing listens
        // afterwards, so each connect fails quickly.
        RealtimeTestServer gone;
        closed_port = gone.port();
    }
    VoiceSettings settings("ai_gateway_url = \"http://127.0.0.1:" + std::to_string(closed_port) +
                           "/v1\"\n");
    RecordedSleeps sleeps;
    VoiceService service(&settings.store(), fast_options(sleeps.sleeper()));
    std::vector<VoiceError::Type> errors;
    std::mutex errors_mutex;
    // The lock is needed because the callback and the checks can run at the same time.
    service.set_on_error([&](const VoiceError& e) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(e.error_type());
    });
    // Each call makes one failed attempt followed by one wait. The first three leave the service
    // in ERROR without telling the user, since another try is still allowed.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(get(service.start_recording()));
        EXPECT_EQ(service.state(), VoiceState::ERROR) << attempt;
        // The lock is released at the end of each round. Held during the next start, it could
        // block the callback that start may call.
        std::lock_guard lock(errors_mutex);
        EXPECT_TRUE(errors.empty()) << attempt;
    }
    EXPECT_EQ(sleeps.get(), (std::vector<double>{2.0, 4.0, 8.0}));
    // The fourth failure exhausts the retries: the service returns to idle, adds no wait and
    // reports the error once.
    EXPECT_FALSE(get(service.start_recording()));
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_EQ(sleeps.get().size(), 3u);
    {
        std::lock_guard lock(errors_mutex);
        EXPECT_EQ(errors, (std::vector<VoiceError::Type>{VoiceError::Type::CONNECTION_ERROR}));
    }
    // Each failed attempt is counted, including the three that were not reported.
    EXPECT_EQ(service.get_stats().error_count, 4);
}

TEST_F(VoiceServiceTest, BackOffWaitsOnTheVoiceThread) {
    int closed_port = 0;
    {
        RealtimeTestServer gone;
        closed_port = gone.port();
    }
    VoiceSettings settings("ai_gateway_url = \"http://127.0.0.1:" + std::to_string(closed_port) +
                           "/v1\"\n");
    VoiceServiceOptions options = fast_options();
    // The first delay of 0.05 s doubles with each failure, which gives the minimum times of 50,
    // 100 and 200 ms in the loop.
    options.config.connection_retry_delay = 0.05;
    VoiceService service(&settings.store(), options);
    for (const auto minimum : {50ms, 100ms, 200ms}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(get(service.start_recording()));
        // Only a lower bound is checked, because the failed connect takes time of its own. It
        // holds because the future becomes ready after the wait and not before it.
        EXPECT_GE(std::chrono::steady_clock::now() - start, minimum);
    }
}

TEST_F(VoiceServiceTest, CleanupEndsALongBackOff) {
    VoiceSettings settings("ai_gateway_url = \"http://127.0.0.1:1/v1\"\n");
    VoiceServiceOptions options = fast_options();
    // Ten minutes is far beyond any limit in this test, so it can pass only if cleanup()
    // interrupts the wait.
    options.config.connection_retry_delay = 600.0;
    VoiceService service(&settings.store(), options);
    auto started = service.start_recording();
    // ERROR is set before the wait begins, so it serves as the sign that the start has failed and
    // is backing off. The server is used here just for its polling helper.
    ASSERT_TRUE(server_.wait_for([&] { return service.state() == VoiceState::ERROR; }, 10s));
    service.cleanup();
    // Waiting for zero seconds only looks at the future: once cleanup() has returned, the
    // interrupted start must already have its answer, which is false.
    ASSERT_EQ(started.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(started.get());
    EXPECT_EQ(service.state(), VoiceState::IDLE);
}

// A recording session stops its recording when it is finished or dropped; the transcript
// reaches on_transcription either way and the service ends idle.
class VoiceRecordingSession : public VoiceServiceTest {
protected:
    // Both ways of ending a session share this sequence, and the flag picks between finish() and
    // dropping the object.
    void run(bool finish) {
        const QByteArray speech = testing::speech_pcm().left(24000);  // half a second
        server_.enqueue_commit_script(
            {ServerAction::send_json(testing::transcription_completed("Session text."))});
        VoiceSettings settings(settings_for(server_));
        settings.store().set("voice.openai_api_key", "sk-voice-key");
        VoiceService service(&settings.store(), fast_options());
        std::mutex mutex;
        std::vector<std::string> transcripts;
        service.set_on_transcription([&](const std::string& text) {
            std::lock_guard lock(mutex);
            transcripts.push_back(text);
        });
        service.set_on_state_change([&](VoiceState, VoiceState to) {
            // The microphone is closed when the service starts processing, after the wanted audio
            // has arrived. The stream then reads end of file and can stop.
            if (to == VoiceState::PROCESSING) {
                microphone_.close();
            }
        });

        // Declared after the service, so the session is gone before the service it belongs to is
        // destroyed.
        auto session = get(service.recording_session());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(service.state(), VoiceState::RECORDING);
        microphone_.feed(speech);
        // All 24000 bytes, five blocks of 4800, must have arrived before the recording ends,
        // otherwise closing the microphone could cut off the rest.
        ASSERT_TRUE(server_received_audio(speech.size()));
        if (finish) {
            const auto transcript = get(session->finish());
            ASSERT_TRUE(transcript.has_value());
            EXPECT_EQ(*transcript, "Session text.");
        } else {
            session.reset();  // does not wait for the transcript
        }
        // A dropped session leaves no future to wait for, so the callback is polled in both cases.
        EXPECT_TRUE(server_.wait_for(
            [&] {
                std::lock_guard lock(mutex);
                return transcripts == std::vector<std::string>{"Session text."};
            },
            20s));
        // Checked separately from the transcript, as the callback may run before the service is
        // back to idle.
        EXPECT_TRUE(server_.wait_for([&] { return service.state() == VoiceState::IDLE; }, 20s))
            << state_value(service.state());
        EXPECT_EQ(server_.connections().front().commits, 1);
    }
};

TEST_F(VoiceRecordingSession, FinishGivesTheTranscript) {
    run(true);
}

TEST_F(VoiceRecordingSession, DroppingTheSessionStopsTheRecording) {
    run(false);
}

TEST_F(VoiceServiceTest, SpokenSentenceReachesTheServerSampleForSample) {
    const QByteArray& speech = testing::speech_pcm();
    // The delta comes first to show that the completed text replaces the partial one and is
    // delivered once.
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_delta("The quick")),
         ServerAction::send_json(
             testing::transcription_completed("The quick brown fox jumps over the lazy dog."))});
    VoiceSettings settings(settings_for(server_));
    settings.store().set("voice.openai_api_key", "sk-voice-key");
    VoiceService service(&settings.store(), fast_options());

    std::mutex mutex;
    std::vector<std::string> transcripts;
    std::vector<std::string> states;
    service.set_on_transcription([&](const std::string& text) {
        std::lock_guard lock(mutex);
        transcripts.push_back(text);
    });
    service.set_on_state_change([&](VoiceState, VoiceState to) {
        if (to == VoiceState::PROCESSING) {
            microphone_.close();  // lets the stream stop: the device reads end of file
        }
        // Taken after the microphone is closed, so the lock is not held during that call.
        std::lock_guard lock(mutex);
        states.emplace_back(state_value(to));
    });

    ASSERT_TRUE(get(service.start_recording()));
    EXPECT_EQ(service.state(), VoiceState::RECORDING);
    microphone_.feed(speech);
    // The whole sentence has to be on the server before the stop, because the sizes are compared
    // exactly below.
    ASSERT_TRUE(server_received_audio(speech.size()));
    const auto transcript = get(service.stop_recording());
    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(*transcript, "The quick brown fox jumps over the lazy dog.");

    const auto connections = server_.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& connection = connections.front();
    EXPECT_EQ(connection.headers.at("authorization"), "Bearer sk-voice-key");
    EXPECT_EQ(connection.clears, 1);
    EXPECT_EQ(connection.commits, 1);
    // Equal sizes mean that no sample was lost or sent twice. Dividing by two turns bytes into
    // 16-bit samples for the failure text.
    ASSERT_EQ(connection.audio.size(), speech.size())
        << "samples sent: " << connection.audio.size() / 2;
    // Each append carries one block of 4800 bytes, so 48000 bytes of speech would be 10 appends.
    EXPECT_EQ(connection.appends, speech.size() / 4800);
    for (const std::string& violation : server_.violations()) {
        ADD_FAILURE() << violation;
    }
    // The server holds the captured speech, each 100 ms block levelled and filtered.
    int loud_blocks = 0;
    for (qsizetype at = 0; at < connection.audio.size(); at += 4800) {
        const QByteArray block = connection.audio.mid(at, 4800);
        // The levels were changed on the way, so the bytes cannot be compared with the source. A
        // block counts as loud when fewer than 2400 of its 4800 bytes are zero, which silence
        // would not satisfy.
        if (block.count('\0') < block.size() / 2) {
            ++loud_blocks;
        }
    }
    // More than 10 loud blocks are over one second of sound, so a recording of mere silence with
    // the right length would fail here.
    EXPECT_GT(loud_blocks, 10);

    std::lock_guard lock(mutex);
    EXPECT_EQ(transcripts,
              (std::vector<std::string>{"The quick brown fox jumps over the lazy dog."}));
    // The full order of states for one good recording. Idle at the start is not listed, because
    // the callback reports changes.
    EXPECT_EQ(states, (std::vector<std::string>{"connecting", "recording", "processing", "idle"}));
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_EQ(service.get_stats().sessions_count, 1);
    EXPECT_EQ(service.get_stats().success_count, 1);
}

TEST_F(VoiceServiceTest, AlreadyRecordingAndMissingTranscript) {
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_delta("partial"))});
    VoiceSettings settings(settings_for(server_));
    VoiceServiceOptions options = fast_options();
    // Only a delta is sent, so this limit of 0.3 s runs out. The partial text is then dropped: the
    // stop gives nullopt and on_transcription is not called.
    options.config.transcription_timeout = 0.3;
    VoiceService service(&settings.store(), options);
    std::atomic<int> transcripts{0};
    service.set_on_transcription([&](const std::string&) { ++transcripts; });
    // Even with an empty array the microphone supplies audio in this mode, since three appends are
    // awaited below. It therefore needs no closing during the stop.
    microphone_.feed(QByteArray(), true);

    ASSERT_TRUE(get(service.start_recording()));
    testing::LogCapture log;
    // The second start is refused but must not disturb the first, which goes on sending blocks.
    EXPECT_FALSE(get(service.start_recording()));
    ASSERT_TRUE(server_.wait_for(
        [&] {
            return !server_.connections().empty() && server_.connections().front().appends >= 3;
        },
        10s));
    EXPECT_EQ(get(service.stop_recording()), std::nullopt);
    EXPECT_EQ(transcripts, 0);
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_TRUE(log.has("", "voice_service", "WARNING", "Already recording."));
    EXPECT_TRUE(
        log.has("", "voice_service", "WARNING", "Timeout while getting transcription result."));
    EXPECT_TRUE(
        log.has("", "voice_service", "INFO", "Recording finished, transcription result: None..."));
    // A stop without a running recording answers with nullopt again instead of waiting or failing.
    EXPECT_EQ(get(service.stop_recording()), std::nullopt);
}

TEST_F(VoiceServiceTest, CleanupDuringARecordingStopsEverything) {
    VoiceSettings settings(settings_for(server_));
    VoiceService service(&settings.store(), fast_options());
    microphone_.feed(testing::speech_pcm(), true);
    ASSERT_TRUE(get(service.start_recording()));
    ASSERT_TRUE(server_.wait_for(
        [&] {
            return !server_.connections().empty() && server_.connections().front().appends >= 5;
        },
        10s));
    // A diagnostics request, despite the name, placed just before the cleanup. Its future must be
    // ready when cleanup() returns, so a caller waiting for it is not left hanging.
    auto pending_stop = service.get_diagnostic_info();
    service.cleanup();
    EXPECT_EQ(service.state(), VoiceState::IDLE);
    EXPECT_EQ(pending_stop.wait_for(0s), std::future_status::ready);
    ASSERT_TRUE(server_.wait_for([&] { return server_.connections().front().closed; }, 10s));
    // Kept for the end of the test, where the same number shows that the second recording sent
    // nothing over the first connection.
    const int appends = server_.connections().front().appends;
    // Cleanup drops the recording: the audio already sent is not committed, so no transcript is
    // requested for it.
    EXPECT_EQ(server_.connections().front().commits, 0) << "no orderly stop after cleanup";

    // The service can be used again after a cleanup.
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_completed("again"))});
    ASSERT_TRUE(get(service.start_recording()));
    // Some audio first: a recording without any is not committed (the server refuses an empty
    // buffer).
    ASSERT_TRUE(server_.wait_for(
        [&] {
            // Two connections are required, as the service opens a new one after the cleanup. The
            // audio is therefore looked for on the last.
            const auto connections = server_.connections();
            return connections.size() == 2 && connections.back().appends >= 1;
        },
        10s));
    EXPECT_EQ(get(service.stop_recording()), "again");
    EXPECT_EQ(server_.connections().front().appends, appends);
    get(service.async_cleanup());
    EXPECT_TRUE(server_.wait_for([&] { return server_.connections().back().closed; }, 10s));
}

// One combination of key sources and the authorization header that must result from it.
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
    // Sets the variable, or removes it when the case has none, so a key in the environment of the
    // machine running the test cannot change the result.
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
    // A new store on the same directory has to read the keys from disk, so the case also covers
    // saving and loading them.
    auto store = testing::make_config_manager(settings.dir());
    VoiceService service(store.get(), fast_options());
    microphone_.feed(QByteArray(), true);
    testing::LogCapture log;
    const bool started = get(service.start_recording());
    // Runs before the connections are read, so the service cannot open another one during the
    // checks.
    service.cleanup();
    const auto connections = server_.connections();
    // Without a key the start must fail before connecting, and the user gets the message about the
    // missing key.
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
    // Null entries are sources that the case does not use and are skipped. The others must not
    // appear in the log, whichever of them was sent.
    for (const char* secret : {c.stored, c.provider}) {
        if (secret != nullptr) {
            EXPECT_FALSE(log.contains(secret)) << "the key reached the log";
        }
    }
}

// Each case removes the source that won in the case before. With all three set the voice key is
// used, without it the provider key, then the environment, and with none of them nothing is sent.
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
    // The flag tells whether the key is refused. Only loopback addresses may use plain ws: a
    // private network address is still another machine and is refused like a public name.
    const std::pair<const char*, bool> cases[] = {
        {"wss://gateway.example", false},    {"ws://127.0.0.1:3000", false},
        {"ws://localhost:3000", false},      {"ws://[::1]:3000", false},
        {"ws://gateway.example:3000", true}, {"ws://10.0.0.5", true},
    };
    for (const auto& [base, refused] : cases) {
        // The function returns a value when it refuses and an empty optional when the key may be
        // sent.
        EXPECT_EQ(refuse_cleartext_key(base).has_value(), refused) << base;
    }
}

// The settings may contain a marker for the server's address, because the cases are created before
// the server of the test exists.
struct GatewayCase {
    const char* name;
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
    // A case without the marker keeps its text unchanged, which is how the refused one names
    // another machine.
    if (const auto at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), server_.gateway_url());
    }
    VoiceSettings settings(text);
    ASSERT_TRUE(settings.store().set("voice.openai_api_key", "sk-voice-key"));
    ASSERT_TRUE(settings.store().save());
    auto store = testing::make_config_manager(settings.dir());
    VoiceService service(store.get(), fast_options());
    microphone_.feed(QByteArray(), true);
    const bool started = get(service.start_recording());
    service.cleanup();
    EXPECT_EQ(started, c.connects);
    // A refusal has to come before the connection, so the server must have seen none at all.
    EXPECT_EQ(server_.connections().size(), c.connects ? 1u : 0u);
    if (!c.connects) {
        ASSERT_TRUE(service.last_error().has_value());
        EXPECT_NE(service.last_error()->message().find("not encrypted"), std::string::npos);
    }
}

// In the third case the second address is plain http on another machine and would be refused. That
// the service connects proves that the top-level address was used.
INSTANTIATE_TEST_SUITE_P(
    Settings, VoiceServiceGateway,
    ::testing::Values(
        GatewayCase{"top_level", "ai_gateway_url = \"{server}\"\n", true},
        GatewayCase{"ai_services", "[ai_services]\nai_gateway_url = \"{server}\"\n", true},
        GatewayCase{"top_level_wins",
                    "ai_gateway_url = \"{server}\"\n[ai_services]\nai_gateway_url = "
                    "\"http://gateway.example/v1\"\n",
                    true},
        GatewayCase{"cleartext_elsewhere_refused",
                    "[ai_services]\nai_gateway_url = \"http://gateway.example:3000/v1\"\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvella::voice
