// The realtime client on the test's thread against the local realtime server (its own thread).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "realtime_test_server.h"
#include "services/voice/event_wait.h"
#include "services/voice/realtime_client.h"
#include "utils/value.h"
#include "voice_test_support.h"

namespace dorvella::voice {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::RealtimeTestServer;
using testing::ServerAction;
using testing::ServerScript;

// Runs the realtime speech client against a scripted WebSocket server and checks the JSON on the
// wire, the returned transcripts, the handling of errors, closes and pings, and what reaches the
// logs. The server plays a queued script when audio is committed, or one at once through
// run_on_all, and keeps a record of each connection. The client lives on the test's thread, so its
// events are handled only while a test spins or a client call waits. A typical test queues a
// script, connects, starts recording, sends audio, and compares the result of stop_recording with
// the script.
constexpr const char* kKey = "sk-test-0123456789";

// The 300 ms response limit is tied to other numbers in these tests: the 200 ms caller limit must
// end before it and the 600 ms late transcript must come after it. Change them together.
RealtimeTimings fast_timings() {
    RealtimeTimings timings;
    timings.connect_timeout = 5s;
    timings.close_timeout = 2s;
    timings.response_timeout = 300ms;
    return timings;
}

// Spins the test thread's events (the client's socket lives here) until `done`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    // True if the condition was met in time, false on time-out. A condition that is always false
    // therefore makes a pause during which socket events are still handled.
    return wait_with_events(done, timeout);
}

class RealtimeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client is created unconnected, so a test can still queue server scripts or set a
        // handler before it connects.
        client_ = std::make_unique<RealtimeClient>(kKey, server_.ws_base_url(), fast_timings());
    }

    // Connects and waits until the server has the session.update.
    void connect() {
        ASSERT_TRUE(client_->connect());
        ASSERT_TRUE(spin_until([&] {
            // The server runs on its own thread, so the check works on a local result, taken anew
            // on each pass. The last connection is the one examined, as a reconnect adds another
            // entry.
            const auto connections = server_.connections();
            return !connections.empty() && !connections.back().frames.empty();
        }));
    }

    void expect_no_violations() {
        // Each violation is added as a non-fatal failure, so one run reports them all.
        for (const std::string& violation : server_.violations()) {
            ADD_FAILURE() << violation;
        }
    }

    // Declared before the client, so it is destroyed after it and the client can still close its
    // connection to a running server.
    RealtimeTestServer server_;
    std::unique_ptr<RealtimeClient> client_;
};

TEST(RealtimeSerialization, SeparatorsAndEscapesOfTheWireFormat) {
    const ordered_json event = {{"type", "x"},
                                {"text", "Grüße 翻译 😀 \"q\"\n"},
                                {"list", {1, 0.5, true, nullptr}},
                                {"empty", ordered_json::array()},
                                {"object", ordered_json::object()}};
    EXPECT_EQ(serialize_event(event),
              R"({"type": "x", "text": "Gr\u00fc\u00dfe \u7ffb\u8bd1 \ud83d\ude00 \"q\"\n", )"
              R"("list": [1, 0.5, true, null], "empty": [], "object": {}})");
}

// Dictation commits the audio itself: the session asks for no voice detection, and names the
// spoken language only when one is chosen.
TEST(RealtimeSerialization, SessionWithoutVoiceDetectionAndWithTheChosenLanguage) {
    RealtimeConfig config;
    ordered_json session = session_update_event(config)["session"];
    EXPECT_TRUE(session["turn_detection"].is_null());
    // Without a chosen language the member is left out altogether, not sent as null or as an empty
    // text.
    EXPECT_FALSE(session["input_audio_transcription"].contains("language"));
    config.transcription_language = "de";
    session = session_update_event(config)["session"];
    EXPECT_EQ(session["input_audio_transcription"]["language"], "de");
}

TEST_F(RealtimeClientTest, ConnectsWithHeadersAndSendsTheSessionFirst) {
    connect();
    const auto connections = server_.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& connection = connections.front();
    EXPECT_EQ(connection.path, "/v1/realtime?model=gpt-4o-realtime-preview-2024-10-01");
    // The key travels only in this header. The check of the path below makes sure that it is not
    // part of the address as well.
    EXPECT_EQ(connection.headers.at("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(connection.headers.at("openai-beta"), "realtime=v1");
    EXPECT_EQ(connection.path.find(kKey), std::string::npos);
    EXPECT_EQ(connection.frames.front(), RealtimeTestServer::EXPECTED_SESSION_UPDATE);
    expect_no_violations();

    const ValueMap diagnostics = client_->get_connection_diagnostics();
    // The diagnostics give the length of the key, so it can be seen that one is set without
    // showing it.
    EXPECT_EQ(*diagnostics.find("api_key_length")->as_int(), std::string(kKey).size());
    EXPECT_EQ(to_json(Value(diagnostics)).find(kKey), std::string::npos);
    EXPECT_TRUE(client_->is_connection_healthy());
    // The one message is the session.update that connect() sends.
    EXPECT_EQ(client_->get_stats().messages_sent, 1);
}

TEST_F(RealtimeClientTest, ConnectToAClosedPortFails) {
    RealtimeTimings timings = fast_timings();
    int port = 0;
    {
        // This server lives only to the end of the block. Its port was in use a moment ago and now
        // has no listener, so the connection is refused at once and does not run into the
        // time-out.
        RealtimeTestServer gone;
        port = gone.port();
    }
    RealtimeClient client(kKey, "ws://127.0.0.1:" + std::to_string(port), timings);
    testing::LogCapture log;
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(
        log.contains("realtime_client - ERROR - Failed to connect to OpenAI Realtime API: "));
    EXPECT_EQ(client.last_connect_error(), "Connection refused");
}

TEST_F(RealtimeClientTest, ServerClosingAtOnceFailsTheConnect) {
    // Set before connecting, because the script runs as soon as the client arrives. A connection
    // that opens and is closed straight away must count as a failed connect.
    server_.set_connect_script({ServerAction::close(4001, "bad key")});
    testing::LogCapture log;
    EXPECT_FALSE(client_->connect());
    EXPECT_FALSE(client_->is_connected());
    EXPECT_TRUE(log.has("", "realtime_client", "ERROR", "OpenAI API error: Authentication failed"));
}

TEST_F(RealtimeClientTest, AudioRecordingCommitAndTranscript) {
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_completed("hello"))});
    connect();
    // Starting also clears the server's input buffer, which is the single clear counted below, so
    // audio from earlier cannot end up in this recording.
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x11'));
    // Both ways of sending must end in the same server buffer, in call order. The second takes
    // text that is already encoded, and the server's record holds the decoded bytes of both.
    client_->send_audio_base64(QByteArray(4800, '\x22').toBase64().toStdString());
    EXPECT_EQ(client_->stop_recording(), "hello");

    const auto connection = server_.connections().front();
    EXPECT_EQ(connection.clears, 1);
    EXPECT_EQ(connection.appends, 2);
    EXPECT_EQ(connection.commits, 1);
    EXPECT_EQ(connection.audio, QByteArray(4800, '\x11') + QByteArray(4800, '\x22'));
    expect_no_violations();
    EXPECT_EQ(client_->get_stats().audio_chunks_sent, 2);
    EXPECT_EQ(client_->get_stats().transcripts_received, 1);
}

struct TranscriptCase {
    const char* name;
    // Played by the server when it receives the commit that stop_recording sends.
    ServerScript on_commit;
    std::string expected;
};

class RealtimeTranscripts : public RealtimeClientTest,
                            public ::testing::WithParamInterface<TranscriptCase> {};

// The cases differ only in what the server answers to the commit. An expected empty text means
// that the call ended normally without a transcript, which is not the same as the nullopt of a
// caller limit.
TEST_P(RealtimeTranscripts, StopRecordingReturns) {
    server_.enqueue_commit_script(GetParam().on_commit);
    connect();
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    EXPECT_EQ(client_->stop_recording(), GetParam().expected);
}

ordered_json event(const char* type, const char* member, const char* value) {
    return {{"type", type}, {member, value}};
}

// In deltas_then_timeout_give_partial no completed event comes, so the client waits out its 300 ms
// and returns the joined deltas, "Hel" + "lo". The response.* events must not count as a
// transcript, so audio_reply_alone_gives_no_transcript ends empty even though it carries the text
// "full".
INSTANTIATE_TEST_SUITE_P(
    Events, RealtimeTranscripts,
    ::testing::Values(
        TranscriptCase{
            "completed", {ServerAction::send_json(testing::transcription_completed("Hi"))}, "Hi"},
        TranscriptCase{"deltas_then_timeout_give_partial",
                       {ServerAction::send_json(testing::transcription_delta("Hel")),
                        ServerAction::send_json(testing::transcription_delta("lo"))},
                       "Hello"},
        TranscriptCase{"empty_completed_queues_nothing",
                       {ServerAction::send_json(testing::transcription_completed(""))},
                       ""},
        // The model's reply to the speech is not the speech.
        TranscriptCase{"text_reply_is_not_the_transcript",
                       {ServerAction::send_json(event("response.text.delta", "delta", "ab")),
                        ServerAction::send_json(event("response.text.done", "text", "")),
                        ServerAction::send_json(testing::transcription_completed("later"))},
                       "later"},
        TranscriptCase{
            "audio_reply_alone_gives_no_transcript",
            {ServerAction::send_json(event("response.audio_transcript.delta", "delta", "x")),
             ServerAction::send_json(event("response.audio_transcript.done", "transcript",
                                           "full"))},
            ""},
        TranscriptCase{"nothing", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealtimeClientTest, CallerLimitEndingFirstGivesNothing) {
    server_.enqueue_commit_script({ServerAction::send_json(testing::transcription_delta("part"))});
    connect();
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    // The caller's 200 ms end before the client's own 300 ms response limit. The delta that has
    // already arrived is then not returned as a partial result, unlike in the case where the
    // client's own limit ends the wait.
    EXPECT_EQ(client_->stop_recording(200ms), std::nullopt);
}

// The first commit is answered after 600 ms, twice the response limit, so its recording has
// already ended empty. The second commit gets an empty script, so a text returned by the second
// recording could only be the late one.
TEST_F(RealtimeClientTest, LateTranscriptIsNeverReturnedByTheNextRecording) {
    server_.enqueue_commit_script(
        {ServerAction::wait(600ms),
         ServerAction::send_json(testing::transcription_completed("late"))});
    server_.enqueue_commit_script({});
    connect();
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    EXPECT_EQ(client_->stop_recording(), "");
    // Read after the first recording has ended, so the next increase is the late transcript. Only
    // when it has arrived may the second recording start, or the test would not show that it is
    // discarded.
    const auto received = client_->get_stats().messages_received;
    ASSERT_TRUE(spin_until([&] { return client_->get_stats().messages_received > received; }));
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x02'));
    EXPECT_EQ(client_->stop_recording(), "");
    // The late text must not wait in the queue either, where a later recording could pick it up.
    EXPECT_EQ(client_->queued_transcripts(), 0u);
}

TEST_F(RealtimeClientTest, AudioTheServerCommittedIsNotCommittedAgain) {
    connect();
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    // The audio has to be at the server before the committed event is sent, or that event would
    // come ahead of the sound it refers to.
    ASSERT_TRUE(spin_until([&] { return server_.connections().front().appends == 1; }));
    // The server's own voice detection committed the buffer; its transcript follows later.
    server_.run_on_all(
        {ServerAction::send_json({{"type", "input_audio_buffer.committed"}, {"item_id", "i1"}}),
         ServerAction::wait(100ms),
         ServerAction::send_json({{"type", "conversation.item.input_audio_transcription.completed"},
                                  {"item_id", "i1"},
                                  {"transcript", "by itself"}})});
    // Once this message is handled the client knows that its audio is committed. Stopping now must
    // send no commit of its own and only wait for the transcript, which the server sends 100 ms
    // after the event.
    ASSERT_TRUE(spin_until([&] { return client_->get_stats().messages_received >= 1; }));
    EXPECT_EQ(client_->stop_recording(), "by itself");
    EXPECT_EQ(server_.connections().front().commits, 0);
    expect_no_violations();
}

TEST_F(RealtimeClientTest, NothingRecordedIsNotCommitted) {
    connect();
    client_->start_recording();
    EXPECT_EQ(client_->stop_recording(), "");
    // A commit sent by mistake would need a moment to reach the server, so the count is read only
    // after this pause.
    spin_until([] { return false; }, 100ms);
    EXPECT_EQ(server_.connections().front().commits, 0);
}

// The speech reaches the handler and the caller, never a log: not the console, not the log
// files (whose daily file takes every level).
TEST_F(RealtimeClientTest, PartialTranscriptsReachTheHandlerAndNoLog) {
    std::vector<std::string> partials;
    // The handler is given the whole text so far, not the single delta, so the second call brings
    // "secret words". The completed event that follows causes no further call.
    client_->set_on_partial_transcript([&](const std::string& text) { partials.push_back(text); });
    server_.enqueue_commit_script(
        {ServerAction::send_json(testing::transcription_delta("secret ")),
         ServerAction::send_json(testing::transcription_delta("words")),
         ServerAction::send_json(testing::transcription_completed("secret words")),
         ServerAction::send("not json: secret words")});
    connect();
    testing::LogCapture log;
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    EXPECT_EQ(client_->stop_recording(), "secret words");
    EXPECT_EQ(partials, (std::vector<std::string>{"secret ", "secret words"}));
    // The broken frame comes after the completed transcript, so stop_recording may return before
    // it is handled. Searching the files earlier could miss a record that still had to be written.
    ASSERT_TRUE(spin_until([&] {
        return testing::log_files_text().find("Failed to parse message") != std::string::npos;
    }));
    const std::string files = testing::log_files_text();
    // "secret " is 7 bytes long. Finding this record proves that the files take debug output,
    // without which the search for the speech below would prove nothing.
    EXPECT_NE(files.find("Audio transcription delta (7 bytes)"), std::string::npos)
        << "the daily file does not take DEBUG records";
    EXPECT_EQ(files.find("secret"), std::string::npos) << "the speech reached a log file";
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

// A server that echoes the key and puts line breaks into its texts: the key is in no log and
// in no text the user is shown, and every record stays one line.
TEST_F(RealtimeClientTest, AServerEchoingTheKeyLeavesItInNoLog) {
    // Begins with a line break and imitates a log record, so written unescaped it would stand in
    // the log as a line of its own.
    const std::string forged = "\n00:00:00.000  realtime_client - INFO - forged record";
    connect();
    testing::LogCapture log;
    server_.run_on_all(
        {ServerAction::send_json(testing::error_event(
             "server_error", std::string("Incorrect API key provided: ") + kKey + forged,
             std::string(kKey) + "\r\x1b[2J")),
         ServerAction::wait(100ms),
         ServerAction::close(4001, std::string("bad key ") + kKey + forged)});
    // The close is the last step of the script, so once the client is disconnected it has also
    // received the error event before it.
    ASSERT_TRUE(spin_until([&] { return !client_->is_connected(); }));
    ASSERT_TRUE(client_->last_server_error().has_value());
    EXPECT_EQ(*client_->last_server_error(),
              "Incorrect API key provided: [key]\\n00:00:00.000  realtime_client - INFO - "
              "forged record");
    const std::string console = log.text();
    const std::string files = testing::log_files_text();
    for (const std::string* text : {&console, &files}) {
        EXPECT_EQ(text->find(kKey), std::string::npos) << *text;
        // The escape character came in through the error's code, not its message, so that field
        // must not reach the log unescaped either.
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            // A line that starts with the forged time stamp, or with the word forged, would mean
            // that a line break from the server was written as it came.
            EXPECT_FALSE(line.starts_with("00:00:00.000") || line.find("forged") == 0) << line;
        }
    }
    EXPECT_TRUE(log.has("", "realtime_client", "ERROR",
                        "OpenAI API error [server_error]: Incorrect API key provided: "
                        "[key]\\n00:00:00.000  realtime_client - INFO - forged record"))
        << console;
    EXPECT_TRUE(log.has("", "realtime_client", "WARNING",
                        "WebSocket connection closed: code=4001, reason=bad key "
                        "[key]\\n00:00:00.000  realtime_client - INFO - forged record"))
        << console;
}

// A user name and password in the base address go neither to the server nor into the log.
TEST_F(RealtimeClientTest, CredentialsInTheBaseAddressAreDropped) {
    const std::string base = server_.ws_base_url();
    const std::string with_user = "ws://someone:hunter2@" + base.substr(5);
    // Opened before the client is constructed, so that whatever the constructor logs about the
    // address is searched too.
    testing::LogCapture log;
    RealtimeClient client(kKey, with_user, fast_timings());
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.realtime_url().find("hunter2"), std::string::npos);
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
    EXPECT_EQ(to_json(Value(client.get_connection_diagnostics())).find("hunter2"),
              std::string::npos);
    // The server notes the connection on its own thread, perhaps after connect() has returned, and
    // front() on an empty list would be undefined.
    ASSERT_TRUE(spin_until([&] { return !server_.connections().empty(); }));
    const auto connections = server_.connections();
    for (const auto& [name, value] : connections.front().headers) {
        EXPECT_EQ(value.find("hunter2"), std::string::npos) << name;
    }
}

TEST_F(RealtimeClientTest, AMessageOverTheLimitEndsTheConnection) {
    connect();
    // Sends 16 bytes more than the limit allows. The message must not be counted as received, and
    // the connection ends because of it.
    server_.run_on_all({ServerAction::send(
        std::string(static_cast<std::size_t>(MAX_INCOMING_MESSAGE_BYTES) + 16, 'x'))});
    EXPECT_TRUE(spin_until([&] { return !client_->is_connection_healthy(); }, 10s));
    EXPECT_EQ(client_->get_stats().messages_received, 0);
}

TEST_F(RealtimeClientTest, NonJsonFrameIsLoggedAndTheLoopGoesOn) {
    server_.enqueue_commit_script(
        {ServerAction::send("not json {"),
         ServerAction::send_json(testing::transcription_completed("ok"))});
    connect();
    testing::LogCapture log;
    client_->start_recording();
    client_->send_audio(QByteArray(4800, '\x01'));
    EXPECT_EQ(client_->stop_recording(), "ok");
    // The record gives the reason and the length, 10 bytes for "not json {", but not the content,
    // which could be speech.
    EXPECT_TRUE(log.contains("realtime_client - ERROR - Failed to parse message: "));
    EXPECT_TRUE(log.contains("(10 bytes)"));
    EXPECT_FALSE(log.has("", "realtime_client", "ERROR", "Raw message: not json {"));
}

struct ErrorEventCase {
    const char* name;
    ordered_json event;
    std::string logged;
    // Whether the client must end the connection itself. The scripted server only sends the event
    // and leaves the connection open.
    bool disconnects;
};

class RealtimeErrorEvents : public RealtimeClientTest,
                            public ::testing::WithParamInterface<ErrorEventCase> {};

TEST_P(RealtimeErrorEvents, AreLoggedAndCriticalOnesDisconnect) {
    connect();
    testing::LogCapture log;
    server_.run_on_all({ServerAction::send_json(GetParam().event)});
    // The count rises once the event has been handled, so from here on only its consequences need
    // waiting for.
    ASSERT_TRUE(spin_until([&] { return client_->get_stats().errors_count == 1; }));
    if (GetParam().disconnects) {
        ASSERT_TRUE(spin_until([&] { return server_.connections().front().closed; }));
        EXPECT_FALSE(client_->is_connection_healthy());
    } else {
        // A disconnect made by mistake would follow within this pause, so the connection is not
        // declared healthy too early.
        spin_until([] { return false; }, 100ms);
        EXPECT_TRUE(client_->is_connection_healthy());
    }
    EXPECT_TRUE(log.has("", "realtime_client", "ERROR", GetParam().logged));
    // Compared with the flag in both directions: the record must be there for a critical error and
    // must be absent for the others.
    EXPECT_EQ(log.has("", "realtime_client", "ERROR", "Critical error, will disconnect"),
              GetParam().disconnects);
}

// Authentication and invalid request errors end the connection, while a server error leaves it
// open. An event without an error object is logged with the type unknown and a default message,
// and also keeps the connection.
INSTANTIATE_TEST_SUITE_P(
    Events, RealtimeErrorEvents,
    ::testing::Values(
        ErrorEventCase{"authentication",
                       testing::error_event("authentication_error", "bad key", "invalid_api_key"),
                       "OpenAI API error [authentication_error]: bad key", true},
        ErrorEventCase{"invalid_request", testing::error_event("invalid_request_error", "no"),
                       "OpenAI API error [invalid_request_error]: no", true},
        ErrorEventCase{"server_error_keeps_connection",
                       testing::error_event("server_error", "busy"),
                       "OpenAI API error [server_error]: busy", false},
        ErrorEventCase{"no_error_object", ordered_json{{"type", "error"}},
                       "OpenAI API error [unknown]: Unknown error", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    int code;
    const char* logged;
};

class RealtimeCloseCodes : public RealtimeClientTest,
                           public ::testing::WithParamInterface<CloseCase> {};

TEST_P(RealtimeCloseCodes, AreExplainedAndMarkTheClientDisconnected) {
    connect();
    testing::LogCapture log;
    server_.run_on_all({ServerAction::close(GetParam().code, "scripted")});
    // The close arrives as a socket event, so the client learns of it only while this loop runs.
    ASSERT_TRUE(spin_until([&] { return !client_->is_connected(); }));
    EXPECT_TRUE(log.has("", "realtime_client", "WARNING",
                        "WebSocket connection closed: code=" + std::to_string(GetParam().code) +
                            ", reason=scripted"));
    EXPECT_TRUE(log.has("", "realtime_client", "ERROR", GetParam().logged));
    EXPECT_TRUE(log.has("", "realtime_client", "INFO", "Message processing loop ended"));
    EXPECT_FALSE(client_->is_connection_healthy());
}

// 4321 stands for a code the client has no text for, so its number must appear in the record.
INSTANTIATE_TEST_SUITE_P(
    Codes, RealtimeCloseCodes,
    ::testing::Values(CloseCase{4000, "OpenAI API error: Invalid request"},
                      CloseCase{4001, "OpenAI API error: Authentication failed"},
                      CloseCase{4003, "OpenAI API error: Insufficient permissions"},
                      CloseCase{4004, "OpenAI API error: Model unavailable"},
                      CloseCase{4321, "WebSocket closed with unknown code: 4321"}),
    [](const auto& info) { return std::to_string(info.param.code); });

// Keep-alive: a server that answers pings keeps the connection; one that stops answering is
// given up after the pong time-out, and the message loop ends.
class RealtimeKeepAlive : public RealtimeClientTest {
protected:
    // Replaces the base fixture's SetUp, so the client is built here with a ping each 100 ms and
    // 400 ms allowed for the answer.
    void SetUp() override {
        RealtimeTimings timings = fast_timings();
        timings.ping_interval = 100ms;
        timings.pong_timeout = 400ms;
        client_ = std::make_unique<RealtimeClient>(kKey, server_.ws_base_url(), timings);
    }
};

// Staying connected is shown by a wait that must time out. Its 1500 ms are more than three times
// the 400 ms pong limit, so a client that ignored the pongs would have given up by then.
TEST_F(RealtimeKeepAlive, AnsweredPingsKeepTheConnection) {
    connect();
    testing::LogCapture log;
    // Many ping intervals and more than two pong time-outs.
    EXPECT_FALSE(spin_until([&] { return !client_->is_connected(); }, 1500ms));
    EXPECT_TRUE(client_->is_connected());
    EXPECT_FALSE(log.contains("Keep-alive ping got no pong in time"));
}

TEST_F(RealtimeKeepAlive, ASilentServerIsGivenUpAfterThePongTimeOut) {
    connect();
    testing::LogCapture log;
    // The pause first: run_on_all returns once the script is under way, and the stall must not
    // hold this thread, where the client lives.
    server_.run_on_all({ServerAction::wait(1ms), ServerAction::stall(3s)});
    // The limit is shorter than the 3 s stall, so the client must give up while the server is
    // still silent. With a ping after 100 ms and 400 ms for the pong, that is due after about half
    // a second.
    EXPECT_TRUE(spin_until([&] { return !client_->is_connected(); }, 2500ms))
        << "the client kept a connection whose pings went unanswered";
    EXPECT_TRUE(log.contains("Keep-alive ping got no pong in time, closing the connection"))
        << log.text();
}

TEST_F(RealtimeClientTest, SendingAudioAfterTheServerClosedOnlyWarns) {
    connect();
    server_.run_on_all({ServerAction::close(1000)});
    ASSERT_TRUE(spin_until([&] { return !client_->is_connected(); }));
    // Not connected any more: a warning, nothing sent, nothing raised.
    testing::LogCapture log;
    // "AAAA" is valid base64 for three zero bytes, so the call is turned away for the missing
    // connection and not for its format.
    EXPECT_NO_THROW(client_->send_audio_base64("AAAA"));
    EXPECT_TRUE(log.has("", "realtime_client", "WARNING",
                        "Not connected to Realtime API, cannot send audio"));
}

TEST_F(RealtimeClientTest, DisconnectEndsTheLoopAndAllowsAReconnect) {
    connect();
    client_->disconnect();
    EXPECT_FALSE(client_->is_connected());
    // Waits until the server has seen the close as well, so the first connection is over on both
    // sides before the same client connects again.
    ASSERT_TRUE(spin_until([&] { return server_.connections().front().closed; }));
    connect();
    // The server keeps the record of the closed connection, so the reconnect shows up as a second
    // entry. The connect() helper has already waited for a frame on the last one.
    EXPECT_EQ(server_.connections().size(), 2u);
    expect_no_violations();
}

}  // namespace
}  // namespace dorvella::voice
