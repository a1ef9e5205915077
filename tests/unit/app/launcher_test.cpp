/*
 * Runs launcher_main against scripted backends and checks its choice between handing a command
 * line to a running instance and running the application program. A Launch holds the fakes: the
 * lock's answers decide what the launcher believes about other instances, the channel records what
 * was sent, and the replacement records the program that was run. A launch test gives the answers
 * first, calls run() once, and then reads the exit code, the fakes and the captured log. Two
 * tables cover callback URLs, plain launches and action flags; single tests after them cover the
 * usage message, a program that cannot run, log silence and the program paths.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <deque>

#include "fake_instance_backends.h"
#include "fake_process_replacement.h"
#include "log_capture.h"
#include "platform/error_codes.h"
#include "utils/os_support.h"

namespace dorvella {
namespace {

using testing::FakeCallbackChannel;
using testing::FakeProcessReplacement;
using testing::FakeTopLevelWindows;
using testing::LogCapture;
using LockAnswer = platform::Result<platform::LockState>;

constexpr platform::LockState CREATED = platform::LockState::Created;
constexpr platform::LockState EXISTS = platform::LockState::AlreadyExists;
// An error instead of a lock state, for the cases in which the launcher cannot learn whether
// another instance runs.
const platform::OsError DENIED{5, "CreateMutex", "Access is denied."};

// Has both api_key and username. The invalid_url_to_running case leaves out api_key, and then
// nothing may be sent.
const std::string VALID_URL = "zondrel://auth/callback?api_key=sk-9&username=ann+lee";

// An instance lock that gives its answers in turn (the last one again when they run out), so
// a test can let the running instance end between the launcher's probe and its check.
class ScriptedLock : public platform::InstanceLock {
public:
    explicit ScriptedLock(std::vector<LockAnswer> answers)
        : answers_(answers.begin(), answers.end()) {}

    // Ignores the name and takes the next scripted answer. With {EXISTS, CREATED} the first call
    // gets EXISTS and each later one CREATED. The list must hold at least one answer, because
    // front() on an empty deque is undefined.
    LockAnswer create(const std::string&) override {
        ++creates;
        LockAnswer answer = answers_.front();
        // The last answer stays in the queue, so a one-element script answers the probe and the
        // check alike.
        if (answers_.size() > 1) {
            answers_.pop_front();
        }
        return answer;
    }
    // Only counts: a release does not change which answer create() gives next.
    void release() override { ++releases; }

    // Failed answers count too, so the comparison with releases also covers a launch whose lock
    // was denied.
    int creates = 0;
    int releases = 0;

private:
    std::deque<LockAnswer> answers_;
};

// One launcher run with its surroundings faked. The fakes are held by shared_ptr here as well as
// by the launcher's objects, so a test can still read them after run() has returned.
struct Launch {
    std::shared_ptr<ScriptedLock> lock;
    std::shared_ptr<FakeCallbackChannel> channel = std::make_shared<FakeCallbackChannel>();
    std::shared_ptr<FakeProcessReplacement> replacement =
        std::make_shared<FakeProcessReplacement>();
    LogCapture log;

    explicit Launch(std::vector<LockAnswer> answers)
        : lock(std::make_shared<ScriptedLock>(std::move(answers))) {}

    // Takes the arguments by value because argv needs writable char pointers. They point into the
    // strings of args, which must not be resized or changed until launcher_main returns.
    int run(std::vector<std::string> args) {
        LauncherOptions options;
        // Each call builds a new manager on the same lock and channel, so the scripted answers go
        // on from one manager to the next instead of starting over. The window list is empty: an
        // attempt to bring a window forward finds none and shows only as a log line, which the
        // tests look for.
        options.make_manager = [this] {
            return std::make_unique<SingleInstanceManager>(
                "Dorvella", InstanceBackends{lock, channel,
                                             std::make_shared<FakeTopLevelWindows>(
                                                 std::vector<testing::FakeWindow>{})});
        };
        options.replacement = replacement;
        options.application = "/opt/dorvella/dorvella-app";
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // Ends argv with a null pointer as the C++ standard promises for main; argc does not count
        // it.
        argv.push_back(nullptr);
        return launcher_main(static_cast<int>(args.size()), argv.data(), options);
    }
};

struct LauncherCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<LockAnswer> lock;  // the probe's answer, then the check's
    int exit_code;
    bool sent;
    // Whether the launcher tried to bring the running instance's window forward, judged by the
    // log.
    bool activated;
    // The arguments the application program was run with; nothing when it was not run.
    std::optional<std::vector<std::string>> application_args;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherDecision : public ::testing::TestWithParam<LauncherCase> {};

// The fake application program "ends" with 7, so a 7 shows that its exit code is passed on.
TEST_P(LauncherDecision, HandsOverOrRunsTheApplication) {
    const LauncherCase& c = GetParam();
    Launch launch(c.lock);
    launch.replacement->exit_code = 7;
    EXPECT_EQ(launch.run(c.args), c.exit_code) << launch.log.text();
    EXPECT_EQ(!launch.channel->sent().empty(), c.sent);
    // Compares presence with the expectation, so the line must also be missing in the cases that
    // should not activate anything.
    EXPECT_EQ(
        launch.log.has("SYSTEM", "single_instance", "INFO", "No visible windows found to activate"),
        c.activated);
    // An absent value and an empty list differ here: std::nullopt means the application must not
    // run, Args{} that it runs without arguments.
    if (c.application_args) {
        // Stops the test on failure, since calls[0] below needs an entry.
        ASSERT_EQ(launch.replacement->calls.size(), 1u);
        EXPECT_EQ(launch.replacement->calls[0].program, "/opt/dorvella/dorvella-app");
        // The program's own name is not among the recorded arguments: "dorvella --minimized" gives
        // just "--minimized".
        EXPECT_EQ(launch.replacement->calls[0].args, *c.application_args);
        // Whatever the launcher took for its probe is let go before the application runs.
        EXPECT_EQ(launch.lock->releases, launch.lock->creates);
    } else {
        EXPECT_TRUE(launch.replacement->calls.empty());
    }
}

using Args = std::vector<std::string>;

// The exit codes tell the paths apart: 0 for a launch that ended with the running instance, 1 for
// a failure in the launcher, 7 for the application. In
// first_launch_url_hidden_from_the_application the URL is not passed on, but the application still
// gets two arguments, so "-v" keeps its place. The lambda's names become part of the test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherDecision,
    ::testing::Values(
        // name, arguments, lock answers, exit code, sent, activated, application arguments
        LauncherCase{"callback_flag",
                     {"dorvella", "--url-callback", VALID_URL},
                     {CREATED},
                     0,
                     true,
                     false,
                     std::nullopt},
        LauncherCase{"callback_flag_without_url",
                     {"dorvella", "--url-callback"},
                     {EXISTS},
                     1,
                     false,
                     false,
                     std::nullopt},
        LauncherCase{"plain_second_launch", {"dorvella"}, {EXISTS}, 0, false, true, std::nullopt},
        LauncherCase{
            "url_to_running", {"dorvella", VALID_URL}, {EXISTS}, 0, true, false, std::nullopt},
        LauncherCase{"invalid_url_to_running",
                     {"dorvella", "zondrel://auth/callback?username=u"},
                     {EXISTS},
                     0,
                     false,
                     false,
                     std::nullopt},
        LauncherCase{"first_launch",
                     {"dorvella", "--minimized"},
                     {CREATED},
                     7,
                     false,
                     false,
                     Args{"--minimized"}},
        LauncherCase{"first_launch_url_hidden_from_the_application",
                     {"dorvella", VALID_URL, "-v"},
                     {CREATED},
                     7,
                     false,
                     false,
                     Args{"", "-v"}},
        // The application program checks (and logs) for itself when the launcher cannot tell.
        LauncherCase{"lock_failure_left_to_the_application",
                     {"dorvella"},
                     {DENIED},
                     7,
                     false,
                     false,
                     Args{}},
        // The running instance ended between the probe and the check.
        LauncherCase{
            "instance_ended_in_between", {"dorvella"}, {EXISTS, CREATED}, 7, false, false, Args{}},
        // The check fails after the probe saw another instance: a second launch, reported.
        LauncherCase{"lock_failure_after_probe",
                     {"dorvella"},
                     {EXISTS, DENIED},
                     1,
                     false,
                     true,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- actions from the command line ----

struct ActionCase {
    const char* name;
    std::vector<std::string> args;
    bool running;         // another instance holds the lock
    bool delivery_fails;  // the running instance's channel refuses the message
    // 0 when the action was delivered, 1 when it was not or the command line was wrong, 7 when the
    // application ran.
    int exit_code;
    std::string message;   // what the running instance receives; empty for nothing
    bool application_run;  // the launch starts the application (with the same arguments)
    friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(LauncherAction, HandsTheActionOverOrStartsTheApplication) {
    const ActionCase& c = GetParam();
    // One answer is enough, as the scripted lock repeats it for every later call.
    Launch launch(c.running ? std::vector<LockAnswer>{EXISTS} : std::vector<LockAnswer>{CREATED});
    if (c.delivery_fails) {
        // The channel still records a refused message, which is why show_undelivered expects both
        // the message and exit code 1.
        launch.channel->set_send_answer(
            platform::OsError{platform::ERROR_CODE_FILE_NOT_FOUND, "connect", "No such file"});
    }
    // Differs from the launcher's own 0 and 1, so it can only come from the application.
    launch.replacement->exit_code = 7;
    ::testing::internal::CaptureStderr();
    // The result is kept in a variable so that the capture of stderr ends before the first check
    // can fail and print.
    const int exit_code = launch.run(c.args);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit_code, c.exit_code) << launch.log.text();
    const auto sent = launch.channel->sent();
    if (c.message.empty()) {
        EXPECT_TRUE(sent.empty());
    } else {
        // Exactly one message: a retry or a second send would fail here.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "\\\\.\\pipe\\Dorvella_AuthCallback");
        EXPECT_EQ(sent[0].message, c.message);
    }
    if (c.application_run) {
        ASSERT_EQ(launch.replacement->calls.size(), 1u);
        // Skips only the program name. The action flag itself is passed on, so the application
        // learns which action it was started for.
        EXPECT_EQ(launch.replacement->calls[0].args,
                  std::vector<std::string>(c.args.begin() + 1, c.args.end()));
    } else {
        EXPECT_TRUE(launch.replacement->calls.empty());
    }
    // A second launch never brings a window forward for an action: the action decides.
    EXPECT_FALSE(launch.log.contains("No visible windows found to activate"));
    // Selects dictate, settings and quit without a running instance. The wrong --agent command
    // lines have running set, so their stderr is not compared here.
    if (!c.running && !c.application_run) {
        EXPECT_EQ(errors, "Dorvella is not running\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryAction, LauncherAction,
    ::testing::Values(
        // name, arguments, running, delivery fails, exit code, message, application run
        ActionCase{
            "show_running", {"dorvella", "--show"}, true, false, 0, R"({"action":"show"})", false},
        ActionCase{"toggle_running",
                   {"dorvella", "--toggle"},
                   true,
                   false,
                   0,
                   R"({"action":"toggle"})",
                   false},
        ActionCase{"agent_running",
                   {"dorvella", "--agent", "polish"},
                   true,
                   false,
                   0,
                   R"({"action":"agent","agent":"polish"})",
                   false},
        ActionCase{"agent_non_ascii_running",
                   {"dorvella", "--agent", "翻译"},
                   true,
                   false,
                   0,
                   R"({"action":"agent","agent":"\u7ffb\u8bd1"})",
                   false},
        ActionCase{"dictate_running",
                   {"dorvella", "--dictate"},
                   true,
                   false,
                   0,
                   R"({"action":"dictate"})",
                   false},
        ActionCase{"settings_running",
                   {"dorvella", "--settings"},
                   true,
                   false,
                   0,
                   R"({"action":"settings"})",
                   false},
        ActionCase{
            "quit_running", {"dorvella", "--quit"}, true, false, 0, R"({"action":"quit"})", false},
        ActionCase{"show_undelivered",
                   {"dorvella", "--show"},
                   true,
                   true,
                   1,
                   R"({"action":"show"})",
                   false},
        ActionCase{"show_starts", {"dorvella", "--show"}, false, false, 7, "", true},
        ActionCase{"toggle_starts", {"dorvella", "--toggle"}, false, false, 7, "", true},
        ActionCase{"agent_starts", {"dorvella", "--agent", "polish"}, false, false, 7, "", true},
        ActionCase{"dictate_not_running", {"dorvella", "--dictate"}, false, false, 1, "", false},
        ActionCase{"settings_not_running", {"dorvella", "--settings"}, false, false, 1, "", false},
        ActionCase{"quit_not_running", {"dorvella", "--quit"}, false, false, 1, "", false},
        ActionCase{"agent_without_key", {"dorvella", "--agent"}, true, false, 1, "", false},
        ActionCase{"agent_followed_by_a_flag",
                   {"dorvella", "--agent", "--show"},
                   true,
                   false,
                   1,
                   "",
                   false},
        // Only the first argument names the action, as it names the launch mode.
        ActionCase{"action_flag_second", {"dorvella", "-v", "--quit"}, false, false, 7, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherActionUsage, AgentWithoutKeySaysHowToGiveIt) {
    Launch launch({EXISTS});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launch.run({"dorvella", "--agent"}), 1);
    // Compares the whole of stderr, so any additional output also fails the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "--agent needs the key of an agent, for example: dorvella --agent polish\n");
    EXPECT_EQ(launch.lock->creates, 0) << "a wrong command line asks nothing of the instance";
}

TEST(LauncherApplicationProgram, ThatCannotRunEndsWithOneAndSaysWhy) {
    Launch launch({CREATED});
    // The replacement reports this error in place of running the program, and the launcher has to
    // turn it into exit code 1 and a log line with the error's code, call and text.
    launch.replacement->error = platform::OsError{2, "execv", "No such file or directory"};
    EXPECT_EQ(launch.run({"dorvella"}), 1);
    EXPECT_TRUE(launch.log.has("SYSTEM", "main", "ERROR",
                               "Critical error starting application: cannot run "
                               "/opt/dorvella/dorvella-app: (2, 'execv', 'No such file or "
                               "directory')"))
        << launch.log.text();
}

TEST(LauncherApplicationProgram, ProbeLeavesNoLogLineBehind) {
    // With the lock free the launch goes past the probe to the application, which is the path that
    // must stay silent.
    Launch launch({CREATED});
    launch.run({"dorvella"});
    EXPECT_EQ(launch.log.text(), "") << "the application program logs the instance check itself";
}

TEST(LauncherPrograms, LieBesideTheRunningExecutable) {
    // The expected paths come from the test binary's own directory. Only paths are compared, so
    // neither program has to exist there.
    auto self = os::executable_path();
    ASSERT_TRUE(self);
    EXPECT_EQ(handover_executable(), self->parent_path() / "dorvella");
    EXPECT_EQ(application_executable(), self->parent_path() / "dorvella-app");
}

}  // namespace
}  // namespace dorvella
