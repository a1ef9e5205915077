/*
 * Checks how a second launch finds the first one and talks to it: through a named lock, messages
 * over a named pipe and the first one's window. Most tests build a SingleInstanceManager over
 * fakes that record what is asked of them, then compare those records, the handler's calls and the
 * log with what is expected. The callback server works on a thread of its own. Server tests
 * therefore push clients into the fake channel and wait until these are served, mostly also until
 * the server is idle again, before they look at results.
 */
#include "platform_integration/single_instance_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_instance_backends.h"
#include "log_capture.h"

namespace dorvella {
namespace {

using platform::OsError;
using testing::FakeCallbackChannel;
using testing::FakeClient;
using testing::FakeInstanceLock;
using testing::FakeTopLevelWindows;
using testing::FakeWindow;
using testing::LogCapture;
using LockAnswer = platform::Result<platform::LockState>;
constexpr platform::LockState CREATED = platform::LockState::Created;
constexpr platform::LockState ALREADY_EXISTS = platform::LockState::AlreadyExists;

constexpr const char* LOGGER = "single_instance";

// One login callback as the handler got it. The email is nullopt when the message has no such
// member.
struct Received {
    std::string api_key;
    std::string username;
    std::optional<std::string> email;
};

// A manager over fakes, with a handler that records what reaches it.
class ManagerFixture : public ::testing::Test {
protected:
    // Each call makes new lock and window logs and a new manager, so a test can call it again and
    // count from zero. The channel is not renewed: it belongs to the fixture and keeps what it has
    // recorded.
    void make_manager(LockAnswer lock_answer = CREATED, std::vector<FakeWindow> windows = {}) {
        lock_log_ = std::make_shared<FakeInstanceLock::Log>();
        windows_log_ = std::make_shared<FakeTopLevelWindows::Log>();
        auto fake_windows = std::make_shared<FakeTopLevelWindows>(std::move(windows), windows_log_);
        // Taken before the move below empties the shared pointer. The fixture does not own the
        // fake through it, so it may be used only while the manager is alive.
        fake_windows_ = fake_windows.get();
        manager_ = std::make_unique<SingleInstanceManager>(
            "Dorvella", InstanceBackends{std::make_shared<FakeInstanceLock>(lock_answer, lock_log_),
                                         channel_, std::move(fake_windows)});
    }

    // The handler runs on the server's thread while the test reads on its own, so both sides take
    // mutex_. It captures the fixture by pointer and must not be called once the fixture is gone.
    CallbackHandler recording_handler() {
        return [this](const std::string& key, const std::string& user,
                      const std::optional<std::string>& email) {
            std::lock_guard lock(mutex_);
            received_.push_back({key, user, email});
        };
    }

    // Hands out a copy, so the caller can look at it without holding the lock.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Starts the server and waits until it blocks for its first client.
    void start_server(CallbackHandler handler) {
        // An ASSERT that fails returns from this helper only; the calling test goes on with its
        // next line.
        ASSERT_TRUE(manager_->start_callback_server(std::move(handler)));
        ASSERT_TRUE(channel_->wait_idle());
    }

    // Shared with the managers, so a test can hand the same channel to a second manager that plays
    // the sending process.
    std::shared_ptr<FakeCallbackChannel> channel_ = std::make_shared<FakeCallbackChannel>();
    std::shared_ptr<FakeInstanceLock::Log> lock_log_;
    std::shared_ptr<FakeTopLevelWindows::Log> windows_log_;
    FakeTopLevelWindows* fake_windows_ = nullptr;
    std::unique_ptr<SingleInstanceManager> manager_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

TEST(SingleInstanceNames, DerivedFromTheApplicationId) {
    SingleInstanceManager standard("Dorvella", {});
    EXPECT_EQ(standard.mutex_name(), "Global\\Dorvella_Mutex");
    EXPECT_EQ(standard.pipe_name(), "\\\\.\\pipe\\Dorvella_AuthCallback");
    SingleInstanceManager other("Other", {});
    EXPECT_EQ(other.mutex_name(), "Global\\Other_Mutex");
    EXPECT_EQ(other.pipe_name(), "\\\\.\\pipe\\Other_AuthCallback");
}

// One answer of the lock with what the three ways of asking must make of it. The level and message
// are the line that check_instance() logs.
struct LockCase {
    const char* name;
    LockAnswer answer;
    InstanceCheck check;
    bool running;
    const char* level;
    const char* message;

    // GoogleTest finds this through argument-dependent lookup and prints the case's name in its
    // output instead of the bytes of the struct.
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

// Both tests of this fixture run for each of the three cases below, six runs in all.
class LockOutcome : public ManagerFixture, public ::testing::WithParamInterface<LockCase> {};

// A lock that cannot be taken is not "first": the launch cannot tell whether another copy
// runs, so is_already_running() answers true and check_instance() Unknown.
TEST_P(LockOutcome, ReportsAndLogsTheLockOutcome) {
    const LockCase& c = GetParam();
    make_manager(c.answer);
    LogCapture log;
    EXPECT_EQ(manager_->check_instance(), c.check);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, c.level, c.message)) << log.text();
    EXPECT_THAT(lock_log_->created, ::testing::ElementsAre("Global\\Dorvella_Mutex"));

    // A fresh manager, so that is_already_running() is the first question it gets, as in a real
    // launch, and does not meet what check_instance() left behind.
    make_manager(c.answer);
    EXPECT_EQ(manager_->is_already_running(), c.running);
}

// The probe answers like the check but keeps nothing and says nothing: the launcher that asks
// it hands over to a program that checks (and logs) for itself.
TEST_P(LockOutcome, ProbeAnswersLikeTheCheckAndLetsGoSilently) {
    const LockCase& c = GetParam();
    make_manager(c.answer);
    LogCapture log;
    EXPECT_EQ(manager_->probe_instance(), c.check);
    EXPECT_THAT(lock_log_->created, ::testing::ElementsAre("Global\\Dorvella_Mutex"));
    // One release is expected for each of the three answers, the failed one included.
    EXPECT_EQ(lock_log_->releases, 1);
    EXPECT_FALSE(manager_->holds_mutex());
    // The whole capture is compared, so a line of any level or logger would fail the test.
    EXPECT_EQ(log.text(), "");
}

// The failed case shows how an OsError is written to the log: the code, then the function and the
// message in single quotes, all in parentheses. The last argument turns the case's name into the
// test's suffix, so a name may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LockOutcome,
    ::testing::Values(LockCase{"first", CREATED, InstanceCheck::First, false, "INFO",
                               "First instance - mutex acquired"},
                      LockCase{"second", ALREADY_EXISTS, InstanceCheck::AlreadyRunning, true,
                               "INFO", "Another instance is already running"},
                      LockCase{"failed", OsError{5, "CreateMutex", "Access is denied."},
                               InstanceCheck::Unknown, true, "ERROR",
                               "Error checking instance: (5, 'CreateMutex', 'Access is denied.')"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a bare stop, cleanup does not leave the server waiting for one more client: the
// wait is interrupted and the server is gone (its channel given up) when cleanup returns,
// without an error for the interrupted wait.
TEST_F(ManagerFixture, CleanupEndsTheWaitingServerAndReleasesTheLock) {
    make_manager();
    // Takes the lock, so that cleanup has one to release.
    ASSERT_FALSE(manager_->is_already_running());
    start_server(recording_handler());
    LogCapture log;
    manager_->cleanup();
    EXPECT_FALSE(manager_->is_server_running());
    EXPECT_FALSE(manager_->holds_mutex());
    EXPECT_EQ(lock_log_->releases, 1);
    EXPECT_EQ(channel_->interrupts(), 1u);
    // No time is allowed here: cleanup must not return before the server has ended, and a longer
    // wait would hide a server that ends late.
    EXPECT_TRUE(channel_->wait_servers_ended(1, std::chrono::milliseconds(0)));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Stopping callback server..."));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Callback server stopped"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Single instance manager cleaned up"));
    EXPECT_FALSE(log.contains("Pipe error")) << log.text();
    EXPECT_TRUE(received().empty());
}

// Without the OS facilities every launch is a first instance and nothing passes between
// processes.
TEST(SingleInstanceDegraded, EveryOperationTakesItsNeutralPath) {
    LogCapture log;
    SingleInstanceManager manager("Dorvella", {});
    // With no lock backend the answer is "not running", so the program can start. This differs
    // from a lock that is there but fails, which answers true.
    EXPECT_FALSE(manager.is_already_running());
    // The calls that need a peer return false instead of throwing, so a caller can treat them like
    // any other failed attempt.
    EXPECT_FALSE(manager.start_callback_server([](auto&, auto&, auto&) {}));
    EXPECT_FALSE(manager.send_callback_to_existing_instance("key", "user"));
    EXPECT_FALSE(manager.activate_existing_instance());
    EXPECT_FALSE(manager.is_server_running());
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR",
                        "win32 modules not available - single instance not supported"));
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "ERROR", "Cannot start callback server - win32 not available"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", "Cannot send callback - win32 not available"));
}

// ---- sending ----

TEST_F(ManagerFixture, SendWritesTheMembersInOrderWithAsciiEscapes) {
    make_manager();
    LogCapture log;
    ASSERT_TRUE(manager_->send_callback_to_existing_instance("k-1", "Zoë 李", std::nullopt));
    auto sent = channel_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "\\\\.\\pipe\\Dorvella_AuthCallback");
    EXPECT_EQ(sent[0].wait_ms, 5000);
    const std::string& text = sent[0].message;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The comparison stops at the timestamp because its value differs from run to run. It also
    // fixes the order of the members, and that a missing email is sent as null and not left out.
    EXPECT_EQ(
        text.rfind(R"({"api_key":"k-1","username":"Zo\u00eb \u674e","email":null,"timestamp":)", 0),
        0u)
        << text;
    auto json = nlohmann::json::parse(text);
    // Seconds since the epoch with a fraction, the unit of the message's timestamp. The minute of
    // tolerance below leaves room for a slow machine.
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(json["timestamp"].get<double>(), now, 60.0);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        "Sending callback to existing instance for user: Zoë 李"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Callback sent successfully"));
    // The user name may appear in the log, the API key may not.
    EXPECT_FALSE(log.contains("k-1"));
}

TEST_F(ManagerFixture, SendCarriesTheEmailAndEscapesCharactersBeyondTheBmp) {
    make_manager();
    ASSERT_TRUE(manager_->send_callback_to_existing_instance("k", "u\U0001F600", "a@b.c"));
    const std::string text = channel_->sent().at(0).message;
    EXPECT_NE(text.find(R"("username":"u\ud83d\ude00","email":"a@b.c")"), std::string::npos)
        << text;
}

// An error that the channel answers a send with, and the log line it must turn into.
struct SendFailure {
    const char* name;
    OsError error;
    const char* message;

    friend void PrintTo(const SendFailure& c, std::ostream* os) { *os << c.name; }
};

class SendFailures : public ManagerFixture, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(SendFailures, ReturnFalseWithTheirLogLine) {
    make_manager();
    // Set before the send, so that the one attempt below meets the error.
    channel_->set_send_answer(GetParam().error);
    LogCapture log;
    EXPECT_FALSE(manager_->send_callback_to_existing_instance("key", "user"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", GetParam().message)) << log.text();
    EXPECT_FALSE(log.has("SYSTEM", LOGGER, "INFO", "Callback sent successfully"));
}

// The code picks the line, not the operation: 2 and 121 both come from "connect" and get different
// sentences. Code 232 has no sentence of its own and is logged with all the parts of its error.
INSTANTIATE_TEST_SUITE_P(
    Errors, SendFailures,
    ::testing::Values(SendFailure{"no_server",
                                  {2, "connect", "The system cannot find the file specified."},
                                  "Named pipe not found - main instance may not be running"},
                      SendFailure{"busy",
                                  {121, "connect", "The semaphore timeout period has expired."},
                                  "Timeout waiting for pipe connection"},
                      SendFailure{
                          "other",
                          {232, "send", "The pipe is being closed."},
                          "Pipe connection error: (232, 'send', 'The pipe is being closed.')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, SendOfTextThatIsNotUtf8FailsWithoutWriting) {
    make_manager();
    LogCapture log;
    // The byte 0xff does not occur in UTF-8, so no valid JSON text can carry this key. The failure
    // must come before the channel is given anything, and it is reported as false and a log line
    // rather than as an exception to the caller.
    EXPECT_FALSE(manager_->send_callback_to_existing_instance("key\xff", "user"));
    EXPECT_TRUE(channel_->sent().empty());
    EXPECT_TRUE(log.contains("ERROR - Failed to send callback: ")) << log.text();
}

// ---- activation ----

struct ActivationCase {
    const char* name;
    // Listed from front to back, each with its id, its title and whether it is visible.
    std::vector<FakeWindow> windows;
    bool activated;
    // The calls on the windows in their order. Restoring comes before bringing to the front, since
    // on Windows a minimised window that is only made the foreground window stays minimised.
    std::vector<std::string> calls;

    friend void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }
};

class Activation : public ManagerFixture, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(Activation, BringsTheFirstVisibleMatchingWindowForward) {
    const ActivationCase& c = GetParam();
    make_manager(ALREADY_EXISTS, c.windows);
    LogCapture log;
    EXPECT_EQ(manager_->activate_existing_instance(), c.activated);
    // Compared in full, so a window that was passed over must not have been touched either.
    EXPECT_EQ(windows_log_->calls, c.calls);
    if (c.activated) {
        EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Activated existing instance window"));
    } else {
        EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "No visible windows found to activate"));
    }
}

// A title matches when it contains one of the program's names in exactly this case, wherever it
// stands: "Notes about Zondrel" matches, "dorvella tool" and "ZONDREL" do not. In first_in_z_order
// window 1 has no match in its title, 2 matches but is hidden, 3 is the first that is visible and
// matches, and 4, although it matches too, is left alone.
INSTANTIATE_TEST_SUITE_P(
    Windows, Activation,
    ::testing::Values(
        ActivationCase{"none", {}, false, {}},
        ActivationCase{"hidden_only", {{1, "Dorvella Tool", false}}, false, {}},
        ActivationCase{
            "case_differs", {{1, "dorvella tool", true}, {2, "ZONDREL", true}}, false, {}},
        ActivationCase{"first_in_z_order",
                       {{1, "Editor", true},
                        {2, "Dorvella Tool", false},
                        {3, "Dorvella - Settings", true},
                        {4, "Dorvella Tool", true}},
                       true,
                       {"restore 3", "front 3"}},
        ActivationCase{
            "other_program", {{7, "Notes about Zondrel", true}}, true, {"restore 7", "front 7"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, ActivationFailureIsLoggedAndReturnsFalse) {
    make_manager(ALREADY_EXISTS, {{5, "Dorvella Tool", true}});
    // An error with code 0 is still an error. The code must not be taken for success, and
    // activation has to return false.
    fake_windows_->front_error = OsError{0, "SetForegroundWindow", "No error message is available"};
    LogCapture log;
    EXPECT_FALSE(manager_->activate_existing_instance());
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR",
                        "Failed to activate existing instance: (0, 'SetForegroundWindow', 'No "
                        "error message is available')"))
        << log.text();
}

// ---- the callback server ----

TEST_F(ManagerFixture, ServerPassesAValidMessageToTheHandler) {
    make_manager();
    LogCapture log;
    start_server(recording_handler());
    EXPECT_TRUE(manager_->is_server_running());
    EXPECT_EQ(channel_->server_names(),
              std::vector<std::string>{"\\\\.\\pipe\\Dorvella_AuthCallback"});
    channel_->push_client(FakeClient::message(
        R"({"api_key": "k", "username": "Ren\u00e9", "email": "r@x.io", "timestamp": 1})"));
    // Served means that this client is dealt with, idle that the server waits for another. After
    // both, the handler's record and the log lines of this client can be read without a race.
    ASSERT_TRUE(channel_->wait_served(1));
    ASSERT_TRUE(channel_->wait_idle());
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].api_key, "k");
    EXPECT_EQ(got[0].username, "René");
    EXPECT_EQ(got[0].email, "r@x.io");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        "Callback server started on pipe: \\\\.\\pipe\\Dorvella_AuthCallback"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Waiting for callback connection..."));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Client connected to callback pipe"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Received callback for user: René"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Callback processed successfully"));
}

// Every action a second launch sends reaches the running instance's action handler as sent,
// and none reaches the login handler; a login callback between them still goes to its own.
TEST_F(ManagerFixture, ActionsRoundTripToTheActionHandler) {
    make_manager();
    std::mutex mutex;
    std::vector<InstanceAction> actions;
    ASSERT_TRUE(manager_->start_callback_server(recording_handler(), [&](const InstanceAction& a) {
        // The handler runs on the server's thread, so the list needs a lock here as well as at the
        // comparison below.
        std::lock_guard lock(mutex);
        actions.push_back(a);
    }));
    ASSERT_TRUE(channel_->wait_idle());
    // Only the agent action carries a key. The two keys, one beyond ASCII and one with quotes,
    // would come back changed if the escaping on one side did not fit the parsing on the other.
    const std::vector<InstanceAction> every = {
        {InstanceActionKind::Show, ""},      {InstanceActionKind::Toggle, ""},
        {InstanceActionKind::Agent, "翻译"}, {InstanceActionKind::Agent, "my \"own\" agent"},
        {InstanceActionKind::Dictate, ""},   {InstanceActionKind::Settings, ""},
        {InstanceActionKind::Quit, ""},
    };
    // Plays the second process: it has a lock and windows of its own and shares only the channel,
    // which takes the place of the pipe.
    SingleInstanceManager sender(
        "Dorvella",
        InstanceBackends{std::make_shared<FakeInstanceLock>(CREATED), channel_,
                         std::make_shared<FakeTopLevelWindows>(std::vector<FakeWindow>{})});
    LogCapture log;
    for (const InstanceAction& action : every) {
        ASSERT_TRUE(sender.send_action_to_existing_instance(action));
    }
    // Sent after the seven actions, so eight messages are expected.
    ASSERT_TRUE(sender.send_callback_to_existing_instance("k", "ann"));
    const auto sent = channel_->sent();
    ASSERT_EQ(sent.size(), every.size() + 1);
    // The channel only records what is sent. The test carries each message over to the server
    // itself, with its text unchanged.
    for (const auto& message : sent) {
        channel_->push_client(FakeClient::message(message.message));
    }
    ASSERT_TRUE(channel_->wait_served(sent.size()));
    ASSERT_TRUE(channel_->wait_idle());
    {
        std::lock_guard lock(mutex);
        // The comparison covers the order too: actions arrive in the order in which they were
        // sent.
        EXPECT_EQ(actions, every);
    }
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].username, "ann");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Received command: agent"));
    // An action message has neither a key nor a user name, so it must be recognised before the
    // check for a valid login callback, which would log this line.
    EXPECT_FALSE(log.contains("Invalid callback data")) << log.text();
}

// Action messages that are wrong are dropped with the reason; the server serves the next.
TEST_F(ManagerFixture, MalformedActionsAreDroppedAndTheServerGoesOn) {
    make_manager();
    std::atomic<int> actions{0};
    ASSERT_TRUE(manager_->start_callback_server(recording_handler(),
                                                [&](const InstanceAction&) { ++actions; }));
    ASSERT_TRUE(channel_->wait_idle());
    LogCapture log;
    // An unknown action, an agent action without a key, one with an empty key, and an action that
    // is a number. A missing and an empty key give the same line, which is why that line is
    // counted twice below.
    for (const char* bad : {R"({"action":"format_disk"})", R"({"action":"agent"})",
                            R"({"action":"agent","agent":""})", R"({"action":7})"}) {
        channel_->push_client(FakeClient::message(bad));
    }
    channel_->push_client(FakeClient::message(R"({"action":"show"})"));
    // Four bad messages and the good one after them; the count of served clients includes those
    // whose message was dropped.
    ASSERT_TRUE(channel_->wait_served(5));
    ASSERT_TRUE(channel_->wait_idle());
    EXPECT_EQ(actions.load(), 1);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", "Error reading from pipe: unknown action"))
        << log.text();
    EXPECT_EQ(log.count("SYSTEM", LOGGER, "ERROR",
                        "Error reading from pipe: the agent action has no agent key"),
              2);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR",
                        "Error reading from pipe: the action member is not a string"));
    EXPECT_TRUE(received().empty());
}

// A server started without an action handler (an older caller) drops actions, saying so.
TEST_F(ManagerFixture, ActionWithoutHandlerIsDropped) {
    make_manager();
    // Starts the server with the login handler alone, which leaves the action handler unset.
    start_server(recording_handler());
    LogCapture log;
    channel_->push_client(FakeClient::message(R"({"action":"quit"})"));
    ASSERT_TRUE(channel_->wait_served(1));
    ASSERT_TRUE(channel_->wait_idle());
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", "No handler for commands")) << log.text();
    EXPECT_TRUE(received().empty());
}

// Each message that must not reach the handler, followed by a good one to the same server.
struct BadMessage {
    const char* name;
    FakeClient client;
    const char* log_fragment;  // nullptr: dropped without a log line of its own

    friend void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.name; }
};

class ServerDropsBadMessages : public ManagerFixture,
                               public ::testing::WithParamInterface<BadMessage> {};

TEST_P(ServerDropsBadMessages, AndServesTheNextClient) {
    make_manager();
    LogCapture log;
    start_server(recording_handler());
    channel_->push_client(GetParam().client);
    // The good message must be the only one that arrives, which shows both that the bad one was
    // dropped and that the same server is still serving.
    channel_->push_client(FakeClient::message(R"({"api_key":"good","username":"next"})"));
    ASSERT_TRUE(channel_->wait_served(2));
    ASSERT_TRUE(channel_->wait_idle());
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].api_key, "good");
    EXPECT_EQ(got[0].email, std::nullopt);
    const std::string& text = log.text();
    if (GetParam().log_fragment) {
        EXPECT_NE(text.find(GetParam().log_fragment), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
    // The parse errors of the JSON library quote the text last read, which can be the key itself.
    // A line about a broken message must therefore not carry such an error in full.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << "the key reached the log:\n" << text;
    // For a user name that is not text only its JSON type is logged, as "array" or "object".
    // Writing the value out would fill the log and, for an object, could reveal what is in it.
    EXPECT_EQ(text.find("[[["), std::string::npos) << "a nested value was written out";
    EXPECT_EQ(text.find("Callback server stopped"), std::string::npos);
}

// A client that connects and then fails when its message is read.
FakeClient read_error(OsError error) {
    FakeClient client;
    client.read_error = std::move(error);
    return client;
}

// A client whose failure already comes from the wait for its connection, so that nothing is read
// from it.
FakeClient connect_error(OsError error) {
    FakeClient client;
    client.connect_error = std::move(error);
    return client;
}

// The sizes are chosen around the limit of 65536 bytes. In too_long the text around the name adds
// 34 bytes to 65536, which makes 65570 and is dropped for its length. The nested name makes 31 +
// 64000 + 1 = 64032 bytes, which passes the limit and so has to be parsed and judged by its type.
// Code 109 means a client that has gone: during the read it is logged as an error, during the
// connect only as a disconnect, and both times the server goes on.
INSTANTIATE_TEST_SUITE_P(
    Messages, ServerDropsBadMessages,
    ::testing::Values(
        BadMessage{"empty_key", FakeClient::message(R"({"api_key":"","username":"u"})"),
                   "ERROR - Invalid callback data or no handler"},
        BadMessage{"missing_user", FakeClient::message(R"({"api_key":"SECRET"})"),
                   "ERROR - Invalid callback data or no handler"},
        BadMessage{"key_not_text", FakeClient::message(R"({"api_key":5,"username":"u"})"),
                   "ERROR - Invalid callback data or no handler"},
        BadMessage{"not_json", FakeClient::message(R"({"api_key":"SECRET)"),
                   "ERROR - Error reading from pipe: [json.exception.parse_error.101]"},
        BadMessage{"not_utf8",
                   FakeClient::message("{\"api_key\":\"SECRET\xff\",\"username\":\"u\"}"),
                   "ERROR - Error reading from pipe: [json.exception.parse_error.101]"},
        BadMessage{"not_an_object", FakeClient::message(R"(["SECRET"])"),
                   "ERROR - Error reading from pipe: callback message is not a JSON object"},
        BadMessage{"too_long",
                   FakeClient::message(R"({"api_key":"SECRET","username":")" +
                                       std::string(65536, 'u') + "\"}"),
                   "WARNING - Dropped a callback message longer than 65536 bytes"},
        // Deep enough to overflow a recursive dump of the value on a small stack.
        BadMessage{"username_deeply_nested",
                   FakeClient::message(R"({"api_key":"SECRET","username":)" +
                                       std::string(32000, '[') + std::string(32000, ']') + "}"),
                   "INFO - Received callback for user: array"},
        BadMessage{"username_an_object",
                   FakeClient::message(R"({"api_key":"SECRET","username":{"a":"SECRET"}})"),
                   "INFO - Received callback for user: object"},
        BadMessage{
            "closed_without_writing", read_error({109, "ReadFile", "The pipe has been ended."}),
            "ERROR - Error reading from pipe: (109, 'ReadFile', 'The pipe has been ended.')"},
        BadMessage{"disconnected_while_connecting",
                   connect_error({109, "ConnectNamedPipe", "The pipe has been ended."}),
                   "INFO - Client disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, ServerWithoutHandlerDropsValidMessages) {
    make_manager();
    LogCapture log;
    // An empty handler is accepted at the start, and the server runs. It must be tested before
    // each call, since calling an empty std::function throws.
    start_server(nullptr);
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"u"})"));
    ASSERT_TRUE(channel_->wait_served(1));
    ASSERT_TRUE(channel_->wait_idle());
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", "Invalid callback data or no handler"));
}

TEST_F(ManagerFixture, HandlerExceptionIsLoggedAndTheServerGoesOn) {
    make_manager();
    LogCapture log;
    std::atomic<int> calls{0};
    start_server([&](auto&, auto&, auto&) {
        // The first client's call throws and the second one's returns, so two calls stand against
        // one success line below. An exception that left the thread's function would end the whole
        // process, so the server has to catch it for each client.
        if (++calls == 1) {
            throw std::runtime_error("handler broke");
        }
    });
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"u"})"));
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"u"})"));
    ASSERT_TRUE(channel_->wait_served(2));
    ASSERT_TRUE(channel_->wait_idle());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.contains("ERROR - Error reading from pipe: handler broke")) << log.text();
    EXPECT_EQ(log.count("SYSTEM", LOGGER, "INFO", "Callback processed successfully"), 1);
}

// A user name is text from another process: control characters in it are escaped in the log,
// so it cannot end its record and forge another; the handler still gets it as sent.
TEST_F(ManagerFixture, UserNameIsEscapedInTheLog) {
    make_manager();
    LogCapture log;
    start_server(recording_handler());
    // The JSON escapes become real control characters when parsed: a line break, an escape
    // character and U+0085, which also counts as a line break in Unicode.
    channel_->push_client(FakeClient::message(
        R"({"api_key":"k","username":"eve\n12:00:00.000 [SYSTEM] x - INFO - forged\u001b[0m\u0085"})"));
    ASSERT_TRUE(channel_->wait_served(1));
    ASSERT_TRUE(channel_->wait_idle());
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].username, "eve\n12:00:00.000 [SYSTEM] x - INFO - forged\x1b[0m\u0085");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        "Received callback for user: eve\\n12:00:00.000 [SYSTEM] x - INFO - "
                        "forged\\u001b[0m\\u0085"))
        << log.text();
    EXPECT_EQ(log.text().find("\nforged"), std::string::npos);
}

// A failure of the OS at one of two points of the server's loop, and the line it must leave in the
// log.
struct FatalCase {
    const char* name;
    // True when making the pipe instance fails, false when the wait for a client on it does.
    bool on_create;
    OsError error;
    const char* message;

    friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class ServerRetries : public ManagerFixture, public ::testing::WithParamInterface<FatalCase> {};

// An OS failure no longer ends the server: it is logged, retried after a short delay, and the
// next client is served.
TEST_P(ServerRetries, AfterAnOsErrorOtherThanBrokenPipe) {
    const FatalCase& c = GetParam();
    make_manager();
    LogCapture log;
    if (c.on_create) {
        // Has to be set before the start, because the server makes its first pipe instance as soon
        // as it runs.
        channel_->fail_next_create(c.error);
        ASSERT_TRUE(manager_->start_callback_server(recording_handler()));
        // Reached only after the retry: the failed creation leaves nothing to wait on, so the
        // server is idle once a later creation has worked.
        ASSERT_TRUE(channel_->wait_idle());
    } else {
        start_server(recording_handler());
        channel_->push_client(connect_error(c.error));
    }
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"after"})"));
    // A failed creation uses up no client, so "after" is the first one served. A failed connect
    // counts as a client of its own, which makes "after" the second.
    ASSERT_TRUE(channel_->wait_served(c.on_create ? 1 : 2));
    ASSERT_TRUE(channel_->wait_idle());
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].username, "after");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", c.message)) << log.text();
    EXPECT_FALSE(log.contains("Callback server stopped"));
    // The retry happens inside the same run of the server; nobody has to start it again.
    EXPECT_TRUE(manager_->is_server_running());
}

// An error with code 0 has no details worth printing, so the creation failure gets a plain
// sentence in place of the usual list of code, function and message.
INSTANTIATE_TEST_SUITE_P(
    Errors, ServerRetries,
    ::testing::Values(
        FatalCase{"create_busy",
                  true,
                  {231, "CreateNamedPipe", "All pipe instances are busy."},
                  "Pipe error: (231, 'CreateNamedPipe', 'All pipe instances are busy.')"},
        FatalCase{
            "create_without_code", true, {0, "CreateNamedPipe", ""}, "Failed to create named pipe"},
        FatalCase{"connect_failed",
                  false,
                  {6, "ConnectNamedPipe", "The handle is invalid."},
                  "Pipe error: (6, 'ConnectNamedPipe', 'The handle is invalid.')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, StopTakesEffectAfterTheNextClient) {
    make_manager();
    start_server(recording_handler());
    LogCapture log;
    manager_->stop_callback_server();
    // This turns false as soon as the stop is asked for, although the thread is still blocked in
    // its wait. It does not tell whether the thread has ended.
    EXPECT_FALSE(manager_->is_server_running());
    // The server is still blocked waiting; it serves this client in full, then ends.
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"late"})"));
    ASSERT_TRUE(channel_->wait_servers_ended(1));
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].username, "late");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Callback server stopped"));
    // Still the first instance: the server saw the stop after this client and did not make another
    // pipe to wait on.
    EXPECT_EQ(channel_->instances_created(), 1u);
}

TEST_F(ManagerFixture, StopRightAfterStartIsNotLost) {
    make_manager();
    ASSERT_TRUE(manager_->start_callback_server(recording_handler()));
    // There is no wait for the idle server before this, on purpose: the stop may come before the
    // thread has begun its loop, and the thread must not set the running state again.
    manager_->stop_callback_server();
    // Whether the thread saw the stop before its first wait or is blocked in it, one more
    // client at most is served and then the loop ends.
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"u"})"));
    ASSERT_TRUE(channel_->wait_servers_ended(1));
    EXPECT_FALSE(manager_->is_server_running());
    // None when the thread saw the stop before it made a pipe, one when it was already waiting.
    EXPECT_LE(channel_->instances_created(), 1u);
}

// The server thread outlives a destroyed manager; a late client must not reach the handler of
// an object that is gone.
TEST_F(ManagerFixture, DestroyedManagerNoLongerCallsItsHandler) {
    make_manager();
    start_server(recording_handler());
    // Destroys the manager while its server is blocked. The thread may from here on use only state
    // that it shares in owning, such as the channel, and nothing inside the manager.
    manager_.reset();
    LogCapture log;
    channel_->push_client(FakeClient::message(R"({"api_key":"k","username":"u"})"));
    ASSERT_TRUE(channel_->wait_served(1));
    ASSERT_TRUE(channel_->wait_idle());
    EXPECT_TRUE(received().empty());
    // The same line as for a server started without a handler: destroying the manager takes the
    // handler away, and the late message is dropped.
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", "Invalid callback data or no handler"));
}

}  // namespace
}  // namespace dorvella
