/*
 * Checks how one launch of the program ends: delivering a callback URL, handing over to a running
 * copy, or starting the Qt application. The code under test takes its collaborators through
 * factories and option structs, so FakeInstances supplies managers over one shared lock log and
 * message channel, and FakeController stands in for the application. Tests call an entry function,
 * then compare its exit code with what the fakes recorded and what LogCapture holds. For starts,
 * the fake controller itself ends the Qt event loop, either from a zero timer or when an action is
 * performed; otherwise the test would wait forever.
 */
#include "app/launch_modes.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTimer>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake_instance_backends.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::FakeCallbackChannel;
using testing::FakeInstanceLock;
using testing::FakeTopLevelWindows;
using testing::LogCapture;

// What the fake instance lock answers.
enum class Status { Created, AlreadyExists, Failed };

// Failed leaves the switch by break and reaches the error return at the end, so a value outside
// the enum would also be answered as a failure rather than run off the end of the function.
platform::Result<platform::LockState> lock_result(Status status) {
    switch (status) {
        case Status::Created:
            return platform::LockState::Created;
        case Status::AlreadyExists:
            return platform::LockState::AlreadyExists;
        case Status::Failed:
            break;
    }
    return platform::OsError{5, "CreateMutex", "Access is denied."};
}

// The plus sign matters: the delivery test expects "ann+lee" to arrive as "ann lee". The URL
// carries no email, which the same test relies on.
const std::string VALID_URL = "zondrel://auth/callback?api_key=sk-9&username=ann+lee";

// Makes managers over shared fakes, so the test sees what every manager of a launch did.
struct FakeInstances {
    // Read each time the factory makes a manager, not when factory() is called, so a test may set
    // it at any point before the launch.
    Status lock_answer = Status::Created;
    std::shared_ptr<FakeInstanceLock::Log> lock_log = std::make_shared<FakeInstanceLock::Log>();
    std::shared_ptr<FakeCallbackChannel> channel = std::make_shared<FakeCallbackChannel>();
    int managers_made = 0;

    // The returned function captures this, so the FakeInstances object must outlive it. Each
    // manager gets its own lock and window fakes, but the lock log and the channel are shared,
    // which lets a test check them after the manager is gone. The window list is empty, so an
    // attempt to activate a window finds none.
    InstanceManagerFactory factory() {
        return [this] {
            ++managers_made;
            return std::make_unique<SingleInstanceManager>(
                "Dorvella",
                InstanceBackends{
                    std::make_shared<FakeInstanceLock>(lock_result(lock_answer), lock_log), channel,
                    std::make_shared<FakeTopLevelWindows>(std::vector<testing::FakeWindow>{})});
        };
    }

    // Parses each recorded message as JSON; text that is not valid JSON throws and so fails the
    // calling test.
    std::vector<nlohmann::json> sent() {
        std::vector<nlohmann::json> messages;
        for (const auto& s : channel->sent()) {
            messages.push_back(nlohmann::json::parse(s.message));
        }
        return messages;
    }
};

// ---- callback mode ----

struct CallbackCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    bool sent;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in reports;
    // without it the parameter would be shown as raw bytes.
    friend void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }
};

class UrlCallbackMode : public ::testing::TestWithParam<CallbackCase> {};

// Runs one command line through callback mode. The exit code tells whether the URL was delivered,
// and the lock log must stay empty, because this mode has to work while another copy holds the
// lock.
TEST_P(UrlCallbackMode, ExitsWithTheDeliveryResult) {
    FakeInstances fakes;
    EXPECT_EQ(handle_url_callback(GetParam().args, fakes.factory()), GetParam().exit_code);
    EXPECT_EQ(fakes.channel->sent().size(), GetParam().sent ? 1u : 0u);
    EXPECT_TRUE(fakes.lock_log->created.empty()) << "callback mode takes no instance lock";
}

// The two accepted rows show that arguments after the URL do not matter. In the rejected rows
// nothing may reach the channel: a key of "%20" decodes to a single space and counts as missing,
// and a URL with both values but another scheme is refused as well.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UrlCallbackMode,
    ::testing::Values(
        CallbackCase{"valid", {"dorvella", "--url-callback", VALID_URL}, 0, true},
        CallbackCase{
            "extra_arguments_ignored", {"dorvella", "--url-callback", VALID_URL, "more"}, 0, true},
        CallbackCase{"missing_url", {"dorvella", "--url-callback"}, 1, false},
        CallbackCase{
            "blank_key",
            {"dorvella", "--url-callback", "zondrel://auth/callback?api_key=%20&username=u"},
            1,
            false},
        CallbackCase{"no_username",
                     {"dorvella", "--url-callback", "zondrel://auth/callback?api_key=k"},
                     1,
                     false},
        CallbackCase{"not_a_callback_url",
                     {"dorvella", "--url-callback", "https://example.com/?api_key=k&username=u"},
                     1,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the message content after decoding, which the table above does not look at.
TEST(UrlCallbackModeDelivery, SendsTheDecodedValues) {
    FakeInstances fakes;
    ASSERT_EQ(handle_url_callback({"dorvella", "--url-callback", VALID_URL}, fakes.factory()), 0);
    auto sent = fakes.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["api_key"], "sk-9");
    EXPECT_EQ(sent[0]["username"], "ann lee");
    // Holds both for an explicit null and for an absent key, since operator[] on a non-const JSON
    // object inserts null for a key it does not find.
    EXPECT_TRUE(sent[0]["email"].is_null());
}

// The URL is valid here, so the exit code of 1 can only come from the channel's error answer and
// not from a failed parse.
TEST(UrlCallbackModeDelivery, FailedDeliveryExitsWithOne) {
    FakeInstances fakes;
    fakes.channel->set_send_answer(platform::OsError{2, "connect", "not found"});
    EXPECT_EQ(handle_url_callback({"dorvella", "--url-callback", VALID_URL}, fakes.factory()), 1);
}

TEST(UrlCallbackModeDelivery, UnexpectedFailureIsLogged) {
    LogCapture log;
    // Throws before any manager exists. The handler has to turn the exception into exit code 1 and
    // put its what() text at the end of the logged line.
    InstanceManagerFactory broken = []() -> std::unique_ptr<SingleInstanceManager> {
        throw std::runtime_error("no manager today");
    };
    EXPECT_EQ(handle_url_callback({"dorvella", "--url-callback", VALID_URL}, broken), 1);
    EXPECT_TRUE(log.has("SYSTEM", "main", "ERROR",
                        "Critical error in URL callback handler: no manager today"))
        << log.text();
}

// ---- second launch with a URL ----

TEST(ExistingInstanceUrl, ForwardsOnlyValidUrlsAndAlwaysExitsZero) {
    FakeInstances fakes;
    // Calls the factory directly, as this function takes a ready manager instead of a factory.
    auto manager = fakes.factory()();
    EXPECT_EQ(handle_existing_instance_url(*manager, VALID_URL), 0);
    EXPECT_EQ(handle_existing_instance_url(*manager, "zondrel://auth/callback?username=u"), 0);
    EXPECT_EQ(handle_existing_instance_url(*manager, "zondrel://elsewhere"), 0);
    // From here on the channel reports an error, yet the exit code stays 0: a failed hand-over is
    // not reported through this function's result.
    fakes.channel->set_send_answer(platform::OsError{121, "connect", "busy"});
    EXPECT_EQ(handle_existing_instance_url(*manager, VALID_URL), 0);
    // Four calls, two of them with a valid URL, make two sends. The last one counts although it
    // was answered with an error, because the fake records the attempt.
    EXPECT_EQ(fakes.channel->sent().size(), 2u);
}

// ---- the launch decision ----

struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    // What the fake lock answers when the launch tries to take it.
    Status lock;
    int exit_code;
    // Means that taking the lock was tried, not that it succeeded; the rows with a failed lock
    // expect true here too.
    bool lock_taken;
    bool sent;
    bool started;  // reached the application start
    // Whether the launch tried to bring a running copy's window forward. With no fake windows,
    // this shows as the log line about finding none.
    bool activated;
    friend void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }
};

class LaunchDecision : public ::testing::TestWithParam<LaunchCase> {};

// Drives app_main with a complete command line and checks which of the possible paths it took.
// Each path leaves a different trace: an entry in the lock log, a message on the channel, the line
// logged once Qt is up, or the line about window activation.
TEST_P(LaunchDecision, PicksTheMode) {
    const LaunchCase& c = GetParam();
    FakeInstances fakes;
    fakes.lock_answer = c.lock;
    LaunchOptions options;
    options.make_manager = fakes.factory();
    // The start stops without a controller, after the line that tells it was reached.
    options.start.system_tray_available = [] { return false; };
    // A writable copy is needed because app_main takes char pointers while the test parameter is
    // const. The pointers are taken only once the copy is complete, since growing the vector could
    // move the strings.
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    // Ends the array with a null pointer, as argv in a real main does. The count below comes from
    // storage, so this entry is not included: {"dorvella", "--show"} gives argc 2 and three
    // pointers.
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    LogCapture log;
    EXPECT_EQ(app_main(argc, argv.data(), options), c.exit_code);
    EXPECT_EQ(!fakes.lock_log->created.empty(), c.lock_taken);
    EXPECT_EQ(!fakes.channel->sent().empty(), c.sent);
    EXPECT_EQ(log.contains("Qt Application created successfully"), c.started) << log.text();
    EXPECT_EQ(log.has("SYSTEM", "single_instance", "INFO", "No visible windows found to activate"),
              c.activated);
}

// Exit code 1 has several sources here. In rows with started set it comes from the absent
// controller, so it shows that the start was reached; in the others it reports a failed lock or an
// action that needs a running copy. For example, "--show" with a free lock goes on to start, while
// "--settings" with a free lock ends with 1 before Qt is created.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchDecision,
    ::testing::Values(
        // name, arguments, lock outcome, exit code, lock taken, sent, started, activated
        LaunchCase{"callback_flag",
                   {"dorvella", "--url-callback", VALID_URL},
                   Status::Created,
                   0,
                   false,
                   true,
                   false,
                   false},
        LaunchCase{"url_to_running",
                   {"dorvella", VALID_URL},
                   Status::AlreadyExists,
                   0,
                   true,
                   true,
                   false,
                   false},
        LaunchCase{"invalid_url_to_running",
                   {"dorvella", "zondrel://auth/callback?username=u"},
                   Status::AlreadyExists,
                   0,
                   true,
                   false,
                   false,
                   false},
        LaunchCase{"plain_second_launch",
                   {"dorvella"},
                   Status::AlreadyExists,
                   0,
                   true,
                   false,
                   false,
                   true},
        LaunchCase{"other_argument_second_launch",
                   {"dorvella", "--minimized"},
                   Status::AlreadyExists,
                   0,
                   true,
                   false,
                   false,
                   true},
        LaunchCase{"first_launch", {"dorvella"}, Status::Created, 1, true, false, true, false},
        LaunchCase{"first_launch_ignores_url",
                   {"dorvella", VALID_URL},
                   Status::Created,
                   1,
                   true,
                   false,
                   true,
                   false},
        // A lock that cannot be taken: no second copy starts; the launch does what a second
        // launch does and reports the failure with exit code 1.
        LaunchCase{"lock_failure_does_not_start",
                   {"dorvella"},
                   Status::Failed,
                   1,
                   true,
                   false,
                   false,
                   true},
        // Actions from the command line (the launcher's own table covers each one).
        LaunchCase{"action_to_running",
                   {"dorvella", "--dictate"},
                   Status::AlreadyExists,
                   0,
                   true,
                   true,
                   false,
                   false},
        LaunchCase{"showing_action_starts",
                   {"dorvella", "--show"},
                   Status::Created,
                   1,
                   true,
                   false,
                   true,
                   false},
        LaunchCase{"other_action_does_not_start",
                   {"dorvella", "--settings"},
                   Status::Created,
                   1,
                   true,
                   false,
                   false,
                   false},
        LaunchCase{"lock_failure_still_forwards_a_url",
                   {"dorvella", VALID_URL},
                   Status::Failed,
                   1,
                   true,
                   true,
                   false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the message behind the failed-lock rows above, which check only the exit code and the
// path taken. The start options keep their defaults, as the launch must end before using them.
TEST(LaunchDecisionLog, LockFailureSaysWhyNothingStarts) {
    FakeInstances fakes;
    fakes.lock_answer = Status::Failed;
    LaunchOptions options;
    options.make_manager = fakes.factory();
    std::string program = "dorvella";
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    LogCapture log;
    EXPECT_EQ(app_main(argc, argv, options), 1);
    EXPECT_TRUE(log.has("SYSTEM", "main", "ERROR",
                        "Cannot tell whether Dorvella is already running (the instance lock could "
                        "not be taken); not starting another copy"))
        << log.text();
}

// ---- the key in the arguments ----

// The URL of a callback carries the key; every argument that can hold one is wiped in place,
// all others are left as they were.
TEST(HideCallbackArguments, WipesOnlyArgumentsThatCanCarryAKey) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Parallel to args, one entry for each argument including the program name; the check loop
        // indexes both with the same number, so a new case must keep the lengths equal.
        std::vector<bool> wiped;
    };
    // After the callback flag, the next argument is wiped whatever it holds, even "sk-x", but the
    // one after that is kept. Elsewhere the program's own scheme decides: "zondrel:x" is wiped
    // without any slashes, while an https address stays even with an api_key in it.
    const Case cases[] = {
        {"callback flag", {"dorvella", "--url-callback", VALID_URL, "more"}, {0, 0, 1, 0}},
        {"callback flag with any text", {"dorvella", "--url-callback", "sk-x"}, {0, 0, 1}},
        {"url first", {"dorvella", VALID_URL}, {0, 1}},
        {"url anywhere", {"dorvella", "--minimized", "zondrel:x"}, {0, 0, 1}},
        {"no url", {"dorvella", "--minimized", "https://x/?api_key=k"}, {0, 0, 0}},
        {"flag not first", {"dorvella", "x", "--url-callback", VALID_URL}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (auto& arg : storage) {
            argv.push_back(arg.data());
        }
        // No null pointer is appended in this test, so the function has to stop at the count it is
        // given.
        hide_callback_arguments(static_cast<int>(argv.size()), argv.data());
        for (std::size_t i = 0; i < storage.size(); ++i) {
            const std::string& arg = storage[i];
            if (c.wiped[i]) {
                // Wiping keeps the length: "sk-x" must become four null characters. Comparing
                // std::string objects covers every byte, where a C string comparison would stop at
                // the first null.
                EXPECT_EQ(arg, std::string(c.args[i].size(), '\0')) << c.name << " " << i;
            } else {
                EXPECT_EQ(arg, c.args[i]) << c.name << " " << i;
            }
        }
    }
}

// ---- the application start ----

class FakeController : public IApplicationController {
public:
    // Lives in a shared_ptr held by both test and controller, because start_application receives
    // the controller as a unique_ptr and the results must still be readable after it returns.
    struct Record {
        int runs = 0;
        int shutdowns = 0;
        QString name, display_name, version, organization;
        // This and has_icon begin with the opposite of what the tests expect, so a run() that
        // never happened cannot pass as a correct setting.
        bool quit_on_last_window_closed = true;
        bool has_icon = false;
        // Empty means the controller was never told, which a plain bool could not tell apart from
        // being told false.
        std::optional<bool> tray_available;  // what the controller was told before run()
        // Actions performed, and whether the event loop was running then.
        std::vector<InstanceAction> performed;
        bool performed_in_loop = false;
        bool ran_before_perform = false;
    };

    // The two numbers act at different stages: run_result is what run() returns for
    // initialisation, and loop_exit_code is what the event loop ends with afterwards.
    FakeController(std::shared_ptr<Record> record, int run_result, int loop_exit_code)
        : record_(std::move(record)), run_result_(run_result), loop_exit_code_(loop_exit_code) {}

    // Copies the application-wide settings at the moment the real controller would initialise, so
    // anything set later would not show up in the record. It then arranges for the loop to end,
    // since no user is there to quit.
    int run() override {
        ++record_->runs;
        record_->name = QApplication::applicationName();
        record_->display_name = QApplication::applicationDisplayName();
        record_->version = QApplication::applicationVersion();
        record_->organization = QApplication::organizationName();
        record_->quit_on_last_window_closed = QApplication::quitOnLastWindowClosed();
        record_->has_icon = !QApplication::windowIcon().isNull();
        // With exit_on_perform set no timer is queued, and only perform() ends the loop; if the
        // action never came, the test would hang.
        if (!exit_on_perform) {
            int code = loop_exit_code_;
            // Calling exit() here directly would have no effect, as the loop is not running yet.
            // The zero timer fires on its first pass instead. The code is copied into a local so
            // that the callback does not depend on this object.
            QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
        }
        return run_result_;
    }
    void shutdown() override { ++record_->shutdowns; }
    void set_tray_available(bool available) override { record_->tray_available = available; }
    void perform(const InstanceAction& action) override {
        record_->performed.push_back(action);
        // A loop level above zero means the call came from inside a running event loop; a direct
        // call before exec() would record false.
        record_->performed_in_loop =
            QCoreApplication::instance() != nullptr && QThread::currentThread()->loopLevel() > 0;
        record_->ran_before_perform = record_->runs == 1;
        QCoreApplication::exit(loop_exit_code_);
    }

    // The loop ends when an action is performed rather than at once.
    bool exit_on_perform = false;

private:
    std::shared_ptr<Record> record_;
    int run_result_;
    int loop_exit_code_;
};

// GoogleTest builds a new fixture object for each test, so every test begins with an empty record
// and its own argument array.
class StartApplication : public ::testing::Test {
protected:
    int start(const StartOptions& options) { return start_application(argc_, argv_, options); }

    // Builds options for a start that gets as far as run(). The tray answer is fixed to true to
    // keep the result independent of the desktop the tests run on. The lambda uses the fixture's
    // record_, so the options must not outlive the fixture.
    StartOptions with_controller(int run_result, int loop_exit_code = 0) {
        StartOptions options;
        options.system_tray_available = [] { return true; };
        options.make_controller = [this, run_result, loop_exit_code] {
            return std::make_unique<FakeController>(record_, run_result, loop_exit_code);
        };
        return options;
    }

    // Arguments are members rather than temporaries because QApplication needs argc and argv to
    // stay valid for as long as it exists.
    char arg0_[16] = "dorvella";
    char* argv_[2] = {arg0_, nullptr};
    int argc_ = 1;
    std::shared_ptr<FakeController::Record> record_ = std::make_shared<FakeController::Record>();
};

// Desktops without a tray (GNOME) run the program all the same; the controller is told, so
// that it can say how to reach the program.
TEST_F(StartApplication, WithoutSystemTrayRunsAndTellsTheController) {
    LogCapture log;
    StartOptions options = with_controller(0, 0);
    options.system_tray_available = nullptr;  // the real check: the offscreen desktop has none
    EXPECT_EQ(start(options), 0);
    EXPECT_EQ(record_->runs, 1);
    EXPECT_EQ(record_->tray_available, std::optional<bool>(false));
    EXPECT_TRUE(log.has("SYSTEM", "main", "WARNING",
                        "System tray is not available on this system; running without a tray icon"))
        << log.text();
}

TEST_F(StartApplication, WithSystemTrayTellsTheControllerSo) {
    EXPECT_EQ(start(with_controller(0)), 0);
    EXPECT_EQ(record_->tray_available, std::optional<bool>(true));
}

// "dorvella --show" without a running instance: the application starts, then shows the window
// from the running event loop.
TEST_F(StartApplication, PerformsTheFirstActionOnceTheLoopRuns) {
    StartOptions options;
    options.system_tray_available = [] { return true; };
    options.make_controller = [this] {
        // run() returns 0 and queues no timer, so a result of 3 can come only from perform()
        // ending the loop.
        auto controller = std::make_unique<FakeController>(record_, 0, 3);
        controller->exit_on_perform = true;
        return controller;
    };
    options.first_action = InstanceAction{InstanceActionKind::Agent, "polish"};
    EXPECT_EQ(start(options), 3);
    ASSERT_EQ(record_->performed.size(), 1u);
    EXPECT_EQ(record_->performed[0], (InstanceAction{InstanceActionKind::Agent, "polish"}));
    EXPECT_TRUE(record_->performed_in_loop);
    EXPECT_TRUE(record_->ran_before_perform);
}

// The tray is reported as present and no controller factory is given, so the missing controller is
// the reason for the exit code.
TEST_F(StartApplication, WithoutControllerExitsWithOne) {
    LogCapture log;
    StartOptions options;
    options.system_tray_available = [] { return true; };
    EXPECT_EQ(start(options), 1);
    EXPECT_TRUE(log.has("SYSTEM", "main", "ERROR", "Application controller is not available"));
}

TEST_F(StartApplication, RunsTheEventLoopAndShutsDownOnQuit) {
    LogCapture log;
    // The 0 from run() lets the start go on to the event loop; the loop then ends with 7, and that
    // becomes the result of the whole start.
    EXPECT_EQ(start(with_controller(0, 7)), 7);
    EXPECT_EQ(record_->runs, 1);
    EXPECT_EQ(record_->shutdowns, 1);
    EXPECT_EQ(record_->name, "Dorvella Tool");
    // No display name is set (Qt would append it to every window title), so Qt answers with
    // the application's name.
    EXPECT_EQ(record_->display_name, "Dorvella Tool");
    EXPECT_EQ(record_->version, "1.0.0");
    EXPECT_EQ(record_->organization, "Dorvella");
    // Closing the last window must not end the program, which goes on running without one.
    EXPECT_FALSE(record_->quit_on_last_window_closed);
    for (const char* line : {"Qt Application created successfully", "Creating DorvellaApp instance",
                             "Running DorvellaApp initialization",
                             "Application initialized successfully, starting Qt event loop"}) {
        EXPECT_TRUE(log.has("SYSTEM", "main", "INFO", line)) << line;
    }
}

TEST_F(StartApplication, FailedInitialisationReturnsItsCodeWithoutShutdown) {
    LogCapture log;
    // A nonzero result from run() is returned as it is. The event loop is never entered, so the
    // queued timer plays no part, and shutdown() is not called on a controller that did not
    // initialise.
    EXPECT_EQ(start(with_controller(1)), 1);
    EXPECT_EQ(record_->shutdowns, 0);
    EXPECT_TRUE(
        log.has("SYSTEM", "main", "ERROR", "Application initialization failed with code: 1"));
    // Looks for only part of the line that the successful start logs, so it also catches that text
    // inside a longer message.
    EXPECT_FALSE(log.contains("starting Qt event loop"));
}

TEST_F(StartApplication, ControllerConstructionFailureIsCritical) {
    LogCapture log;
    StartOptions options = with_controller(0);
    // Replaces the working factory with one that throws; the exception must be caught inside
    // start_application and its text logged, not reach the caller.
    options.make_controller = []() -> std::unique_ptr<IApplicationController> {
        throw std::runtime_error("container broke");
    };
    EXPECT_EQ(start(options), 1);
    EXPECT_TRUE(
        log.has("SYSTEM", "main", "ERROR", "Critical error starting application: container broke"))
        << log.text();
}

TEST_F(StartApplication, WindowIconIsTheProgramsOwnWhereverItRuns) {
    // The icon is compiled in: a working folder without any icon file changes nothing.
    testing::TempDir elsewhere;
    // The working folder belongs to the whole process, so it is put back before the last check;
    // otherwise later tests would run in the temporary folder. EXPECT_EQ does not leave the test
    // on a mismatch, so the restoring line is reached then too.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    EXPECT_EQ(start(with_controller(0)), 0);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(record_->has_icon);
}

}  // namespace
}  // namespace dorvella
