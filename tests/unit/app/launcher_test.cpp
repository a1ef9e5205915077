/*
 * Runs the launcher's main function on fake backends and checks which way it goes: answer the
 * command line from the launcher itself, or run the application program. Launch ties the fakes
 * together, and the scripted lock decides what the launcher learns about other instances. The
 * parameterised test then reads the exit code, the channel, the log and the recorded program calls
 * back from the same shared fakes. The lock answers have to be given before run(), because one
 * launch may ask the lock more than once. The remaining tests cover a program that cannot run, a
 * silent probe and the two program paths.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <deque>

#include "fake_instance_backends.h"
#include "fake_process_replacement.h"
#include "log_capture.h"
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
// Used as a lock answer in place of a state, so that create() fails instead of telling whether
// another instance exists.
const platform::OsError DENIED{5, "CreateMutex", "Access is denied."};

// Has both an api_key and a username; the invalid case in the table has only a username and is
// expected not to be sent.
const std::string VALID_URL = "zondrel://auth/callback?api_key=sk-9&username=ann+lee";

// An instance lock that gives its answers in turn (the last one again when they run out), so
// a test can let the running instance end between the launcher's probe and its check.
class ScriptedLock : public platform::InstanceLock {
public:
    // Needs at least one answer, because create() reads the front of the queue without a check for
    // empty.
    explicit ScriptedLock(std::vector<LockAnswer> answers)
        : answers_(answers.begin(), answers.end()) {}

    LockAnswer create(const std::string&) override {
        // Failed attempts count too, so the comparison with releases also expects a release after
        // a DENIED answer.
        ++creates;
        LockAnswer answer = answers_.front();
        if (answers_.size() > 1) {
            answers_.pop_front();
        }
        return answer;
    }
    void release() override { ++releases; }

    int creates = 0;
    int releases = 0;

private:
    std::deque<LockAnswer> answers_;
};

// One launch with its fakes. They are shared pointers because the manager's backends hold them as
// well, while the test still reads them after run() has returned.
struct Launch {
    std::shared_ptr<ScriptedLock> lock;
    std::shared_ptr<FakeCallbackChannel> channel = std::make_shared<FakeCallbackChannel>();
    std::shared_ptr<FakeProcessReplacement> replacement =
        std::make_shared<FakeProcessReplacement>();
    LogCapture log;

    explicit Launch(std::vector<LockAnswer> answers)
        : lock(std::make_shared<ScriptedLock>(std::move(answers))) {}

    // Takes the arguments by value because argv needs writable char pointers. They point into
    // these copies, which live until launcher_main returns.
    int run(std::vector<std::string> args) {
        LauncherOptions options;
        // Each manager made here gets the same lock and channel, so the script and the counters
        // carry on if the launcher makes several. The window list is empty, so an attempt to
        // activate ends in the log line that LauncherDecision looks for.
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
        // argv ends in a null pointer as main's does, but the count comes from args: {"dorvella"}
        // gives a count of 1 and two pointers.
        argv.push_back(nullptr);
        return launcher_main(static_cast<int>(args.size()), argv.data(), options);
    }
};

struct LauncherCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<LockAnswer> lock;  // the probe's answer, then the check's
    int exit_code;
    // True when the channel got at least one message; the content is not compared.
    bool sent;
    bool activated;
    // The arguments the application program was run with; nothing when it was not run.
    std::optional<std::vector<std::string>> application_args;
    // GoogleTest finds this by argument-dependent lookup and shows the case name in a failure
    // instead of the bytes of the struct.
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
    EXPECT_EQ(
        launch.log.has("SYSTEM", "single_instance", "INFO", "No visible windows found to activate"),
        c.activated);
    // The number of calls is asserted first because calls[0] must not be read when the program was
    // not run.
    if (c.application_args) {
        ASSERT_EQ(launch.replacement->calls.size(), 1u);
        EXPECT_EQ(launch.replacement->calls[0].program, "/opt/dorvella/dorvella-app");
        EXPECT_EQ(launch.replacement->calls[0].args, *c.application_args);
        // Whatever the launcher took for its probe is let go before the application runs.
        EXPECT_EQ(launch.lock->releases, launch.lock->creates);
    } else {
        EXPECT_TRUE(launch.replacement->calls.empty());
    }
}

using Args = std::vector<std::string>;

// The exit code tells the routes apart: 7 comes from the fake application, 0 from a finished
// hand-over and 1 from a failure in the launcher. An invalid URL still ends with 0, though nothing
// is sent. For the application a URL becomes an empty argument rather than disappearing, so
// {VALID_URL, "-v"} turns into {"", "-v"} and later arguments keep their positions. The program
// name is not passed on.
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

TEST(LauncherApplicationProgram, ThatCannotRunEndsWithOneAndSaysWhy) {
    Launch launch({CREATED});
    // With this set the fake reports a failed start, which the launcher must turn into exit code 1
    // and a line with the path and all three parts of the error.
    launch.replacement->error = platform::OsError{2, "execv", "No such file or directory"};
    EXPECT_EQ(launch.run({"dorvella"}), 1);
    EXPECT_TRUE(launch.log.has("SYSTEM", "main", "ERROR",
                               "Critical error starting application: cannot run "
                               "/opt/dorvella/dorvella-app: (2, 'execv', 'No such file or "
                               "directory')"))
        << launch.log.text();
}

TEST(LauncherApplicationProgram, ProbeLeavesNoLogLineBehind) {
    Launch launch({CREATED});
    launch.run({"dorvella"});
    // The whole captured text is compared, so a line from another logger fails the test as well.
    EXPECT_EQ(launch.log.text(), "") << "the application program logs the instance check itself";
}

TEST(LauncherPrograms, LieBesideTheRunningExecutable) {
    auto self = os::executable_path();
    ASSERT_TRUE(self);
    // Both paths are expected in the folder of the test binary, whatever the working directory is;
    // whether the files exist is not checked.
    EXPECT_EQ(handover_executable(), self->parent_path() / "dorvella");
    EXPECT_EQ(application_executable(), self->parent_path() / "dorvella-app");
}

}  // namespace
}  // namespace dorvella
