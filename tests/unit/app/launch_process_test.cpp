// The launch modes end to end: the real `dorvella` executable against a running instance that
// this test process plays (it holds the instance lock and serves the callback channel), in a
// private runtime folder per test.

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "platform/os.h"
#include "platform/posix/callback_channel_posix.h"
#include "platform_integration/single_instance_manager.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;

const std::string PIPE_NAME = "\\\\.\\pipe\\Dorvella_AuthCallback";

std::string url(const std::string& query) {
    return "zondrel://auth/callback?" + query;
}

struct Received {
    std::string api_key;
    std::string username;
    std::optional<std::string> email;
};

// The callbacks that reached the running instance's handler, in order.
class Inbox {
public:
    void push(Received received) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(received));
        changed_.notify_all();
    }
    // Waits until `count` callbacks have arrived; all of them so far.
    std::vector<Received> wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
        return {items_.begin(), items_.end()};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Received> items_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

class LaunchProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dvl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_runtime_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder_.string()));
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.remove("DISPLAY");
        env_.remove("WAYLAND_DISPLAY");
    }

    void TearDown() override {
        for (auto& [manager, channel, socket] : servers_) {
            stop_server(*manager, *channel, socket);
        }
        if (saved_runtime_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    std::unique_ptr<QProcess> start(const QString& program, const std::vector<std::string>& args) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env_);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList list;
        for (const auto& arg : args) {
            list << QString::fromStdString(arg);
        }
        process->start(program, list);
        EXPECT_TRUE(process->waitForStarted(10000)) << program.toStdString();
        return process;
    }

    static ProcessResult finish(QProcess& process) {
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAll().toStdString()};
    }

    std::unique_ptr<QProcess> start_dorvella(const std::vector<std::string>& args) {
        return start(DORVELLA_EXE, args);
    }

    ProcessResult dorvella(const std::vector<std::string>& args) {
        return finish(*start_dorvella(args));
    }

    // This process as the running instance: holds the lock (unless told otherwise) and serves
    // the channel with `handler`, by default one that records into inbox_.
    SingleInstanceManager& run_instance(CallbackHandler handler = nullptr, bool take_lock = true) {
        SingleInstanceManager& manager =
            *instances_.emplace_back(std::make_unique<SingleInstanceManager>(
                "Dorvella", InstanceBackends::of(platform::system_os())));
        if (take_lock) {
            EXPECT_FALSE(manager.is_already_running());
        }
        if (!handler) {
            handler = [this](const std::string& key, const std::string& user,
                             const std::optional<std::string>& email) {
                inbox_.push({key, user, email});
            };
        }
        // A socket already at the name (left by a crashed instance) is not this server's: the
        // server serves once its own socket has replaced whatever was there.
        const std::optional<ino_t> before = socket_id(socket_path());
        EXPECT_TRUE(manager.start_callback_server(std::move(handler)));
        EXPECT_TRUE(wait_until([&] {
            const std::optional<ino_t> now = socket_id(socket_path());
            return now && now != before;
        })) << "the server did not start listening";
        stop_at_end(manager, platform::system_os().callback_channel, socket_path());
        return manager;
    }

    // Polls `done` for up to 10 s.
    template <typename Condition>
    static bool wait_until(Condition done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static bool wait_for(const fs::path& socket, bool exists) {
        return wait_until([&] { return fs::exists(socket) == exists; });
    }

    // Which socket file is at `path` (its inode), if any.
    static std::optional<ino_t> socket_id(const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            return std::nullopt;
        }
        return info.st_ino;
    }

    // Lets the server thread of `manager` end before the test does: it is asked to stop, one
    // more (empty) connection wakes it, and its socket disappears once it has finished. A
    // thread still logging while the process exits would race with the log manager's end.
    static void stop_server(SingleInstanceManager& manager, platform::CallbackChannel& channel,
                            const fs::path& socket) {
        manager.cleanup();
        if (fs::exists(socket)) {
            (void)channel.send(PIPE_NAME, {}, 1000);
            EXPECT_TRUE(wait_for(socket, false)) << "the server thread did not end";
        }
    }

    void stop_at_end(SingleInstanceManager& manager,
                     std::shared_ptr<platform::CallbackChannel> channel, fs::path socket) {
        servers_.push_back({&manager, std::move(channel), std::move(socket)});
    }

    fs::path socket_path() const { return folder_ / "dorvella" / "Dorvella_AuthCallback.sock"; }

    struct Server {
        SingleInstanceManager* manager;
        std::shared_ptr<platform::CallbackChannel> channel;
        fs::path socket;
    };
    std::vector<Server> servers_;
    std::vector<std::unique_ptr<SingleInstanceManager>> instances_;

    fs::path folder_;
    std::optional<std::string> saved_runtime_;
    QProcessEnvironment env_;
    Inbox inbox_;
};

// ---- callback mode ----

TEST_F(LaunchProcesses, CallbackIsDeliveredToTheRunningInstance) {
    run_instance();
    ProcessResult result = dorvella(
        {"--url-callback", url("api_key=sk-live-1&username=Zo%C3%AB+Li&email=zoe%40example.org")});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Callback sent successfully"), std::string::npos);
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].api_key, "sk-live-1");
    EXPECT_EQ(got[0].username, "Zoë Li");
    EXPECT_EQ(got[0].email, "zoe@example.org");
    EXPECT_EQ(result.output.find("sk-live-1"), std::string::npos) << "the key reached the log";
}

TEST_F(LaunchProcesses, CallbackWithoutEmailArrivesWithNone) {
    run_instance();
    ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=u")}).exit_code, 0);
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].email, std::nullopt);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedCallbacks : public LaunchProcesses,
                         public ::testing::WithParamInterface<RefusedCase> {};

// Each exits with 1 and sends nothing; the good callback after it is the only one to arrive.
TEST_P(RefusedCallbacks, ExitWithOne) {
    run_instance();
    ProcessResult result = dorvella(GetParam().args);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output.find("Sending callback"), std::string::npos) << result.output;
    ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=after")}).exit_code, 0);
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "after");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedCallbacks,
    ::testing::Values(
        RefusedCase{"missing_url", {"--url-callback"}},
        RefusedCase{"blank_key", {"--url-callback", url("api_key=%20%20&username=u")}},
        RefusedCase{"no_username", {"--url-callback", url("api_key=k")}},
        RefusedCase{"capital_scheme",
                    {"--url-callback", "ZONDREL://auth/callback?api_key=k&username=u"}},
        RefusedCase{"slash_after_prefix",
                    {"--url-callback", "zondrel://auth/callback/?api_key=k&username=u"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchProcesses, CallbackWithoutRunningInstanceFails) {
    ProcessResult result = dorvella({"--url-callback", url("api_key=k&username=u")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("[SYSTEM] single_instance - ERROR - Named pipe not found - main "
                                 "instance may not be running"),
              std::string::npos)
        << result.output;
}

// ---- second and first launches ----

TEST_F(LaunchProcesses, SecondPlainLaunchAsksForTheWindowAndExitsZero) {
    run_instance();
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, std::vector<std::string>{"--something"}}) {
        ProcessResult result = dorvella(args);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("INFO - Another instance is already running"),
                  std::string::npos)
            << result.output;
        // No display: nothing to bring forward.
        EXPECT_NE(result.output.find("INFO - No visible windows found to activate"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("Qt Application created"), std::string::npos);
    }
}

TEST_F(LaunchProcesses, SecondLaunchWithUrlForwardsItAndExitsZero) {
    run_instance();
    ProcessResult invalid = dorvella({url("username=no-key")});
    EXPECT_EQ(invalid.exit_code, 0) << invalid.output;
    ProcessResult valid = dorvella({url("api_key=k2&username=second")});
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "second");
}

TEST_F(LaunchProcesses, FirstLaunchWithUrlStartsTheApplicationAndIgnoresTheUrl) {
    ProcessResult result = dorvella({url("api_key=k&username=u")});
    // The offscreen desktop has no tray, which does not stop the start; the missing settings
    // end it.
    EXPECT_EQ(result.exit_code, 1);
    for (const char* line :
         {"INFO - First instance - mutex acquired", "INFO - Qt Application created successfully",
          "ERROR - Configuration validation failed - check .env file"}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
    EXPECT_EQ(result.output.find("Sending callback"), std::string::npos);
    // The lock ended with the process.
    SingleInstanceManager after("Dorvella", InstanceBackends::of(platform::system_os()));
    EXPECT_FALSE(after.is_already_running());
}

// ---- dorvella (the launcher) and dorvella-app answer alike ----

// The lines a launch printed, without their time stamps and the durations of timed steps. The
// keyring's answer is reported from the settings store's worker thread whenever it comes: its
// lines are kept apart, after the others, so that the order compared is the launch's own.
std::vector<std::string> printed_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::vector<std::string> keyring;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        static const std::regex time_stamp(R"(^\d\d:\d\d:\d\d\.\d{3} )");
        static const std::regex duration(R"(\(\d+(\.\d+)?ms\)$)");
        std::string shown =
            std::regex_replace(std::regex_replace(line, time_stamp, ""), duration, "(...ms)");
        const bool from_keyring = shown.find("Secret Service") != std::string::npos ||
                                  shown.find("desktop keyring") != std::string::npos;
        (from_keyring ? keyring : lines).push_back(std::move(shown));
    }
    lines.insert(lines.end(), keyring.begin(), keyring.end());
    return lines;
}

struct SameCase {
    const char* name;
    std::vector<std::string> args;
    bool instance_running;
    const char* shows;  // a line both print, or nothing
    friend void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherAnswersLikeTheApplication : public LaunchProcesses,
                                          public ::testing::WithParamInterface<SameCase> {};

// The same command line through `dorvella` and through `dorvella-app` (which decides every
// launch mode itself, as the program always did): the same exit code, the same printed lines in
// the same order, and the same callbacks at the running instance.
TEST_P(LauncherAnswersLikeTheApplication, SameExitCodeLinesAndCallbacks) {
    const SameCase& c = GetParam();
    if (c.instance_running) {
        run_instance();
    }
    ProcessResult application = finish(*start(DORVELLA_APP_EXE, c.args));
    ProcessResult launcher = dorvella(c.args);
    EXPECT_EQ(launcher.exit_code, application.exit_code) << "dorvella-app:\n"
                                                         << application.output << "dorvella:\n"
                                                         << launcher.output;
    EXPECT_EQ(printed_lines(launcher.output), printed_lines(application.output));
    if (c.shows) {
        EXPECT_NE(launcher.output.find(c.shows), std::string::npos) << launcher.output;
    }
    if (!c.instance_running) {
        return;
    }
    // The server serves one sender after the other: once this last callback is in, whatever
    // the two launches sent is in too.
    ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=last")}).exit_code, 0);
    std::vector<Received> got;
    for (int wanted = 1; wanted <= 3; ++wanted) {
        got = inbox_.wait_for(wanted, 5s);
        if (!got.empty() && got.back().username == "last") {
            break;
        }
    }
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().username, "last");
    got.pop_back();
    ASSERT_TRUE(got.empty() || got.size() == 2) << got.size() << " callbacks";
    if (got.size() == 2) {
        EXPECT_EQ(got[0].api_key, got[1].api_key);
        EXPECT_EQ(got[0].username, got[1].username);
        EXPECT_EQ(got[0].email, got[1].email);
    }
}

const std::string GOOD = "zondrel://auth/callback?api_key=k9&username=same&email=s%40x.io";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherAnswersLikeTheApplication,
    ::testing::Values(
        SameCase{"running_plain", {}, true, "INFO - No visible windows found to activate"},
        SameCase{"running_other_argument",
                 {"--minimized"},
                 true,
                 "INFO - Another instance is already running"},
        SameCase{"running_callback",
                 {"--url-callback", GOOD},
                 true,
                 "INFO - Callback sent successfully"},
        SameCase{"running_callback_extra_argument",
                 {"--url-callback", GOOD, "more"},
                 true,
                 "INFO - Callback sent successfully"},
        SameCase{"running_callback_missing_url", {"--url-callback"}, true, nullptr},
        SameCase{"running_callback_blank_key",
                 {"--url-callback", "zondrel://auth/callback?api_key=+&username=u"},
                 true,
                 nullptr},
        SameCase{"running_callback_capital_scheme",
                 {"--url-callback", "ZONDREL://auth/callback?api_key=k&username=u"},
                 true,
                 nullptr},
        SameCase{"running_callback_flag_in_capitals",
                 {"--URL-CALLBACK", GOOD},
                 true,
                 "INFO - Another instance is already running"},
        SameCase{"running_callback_flag_second",
                 {"--minimized", "--url-callback", GOOD},
                 true,
                 "INFO - Another instance is already running"},
        SameCase{"running_url", {GOOD}, true, "INFO - Callback sent successfully"},
        SameCase{"running_url_without_key",
                 {"zondrel://auth/callback?username=u"},
                 true,
                 "INFO - Another instance is already running"},
        SameCase{"running_url_other_path",
                 {"zondrel://auth/other?api_key=k&username=u"},
                 true,
                 "INFO - Another instance is already running"},
        SameCase{"running_opaque_zondrel",
                 {"zondrel:auth"},
                 true,
                 "INFO - No visible windows found to activate"},
        SameCase{"alone_plain",
                 {},
                 false,
                 "WARNING - System tray is not available on this system; running without a tray "
                 "icon"},
        // Actions (the program's own table covers every one of them).
        SameCase{"running_action", {"--settings"}, true, "INFO - Callback sent successfully"},
        SameCase{"alone_action_that_starts",
                 {"--show"},
                 false,
                 "INFO - Qt Application created successfully"},
        SameCase{"alone_action_that_does_not_start",
                 {"--quit"},
                 false,
                 "WARNING - Command --quit ignored: Dorvella is not running"},
        SameCase{"alone_url", {GOOD}, false, "INFO - First instance - mutex acquired"},
        SameCase{"alone_callback",
                 {"--url-callback", GOOD},
                 false,
                 "ERROR - Named pipe not found - main instance may not be running"},
        SameCase{"alone_callback_missing_url", {"--url-callback"}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the channel's limits and bad messages ----

TEST_F(LaunchProcesses, OversizedCallbackIsDroppedAndTheNextDelivered) {
    run_instance();
    ProcessResult big =
        dorvella({"--url-callback", url("api_key=" + std::string(70000, 'k') + "&username=big")});
    EXPECT_EQ(big.exit_code, 0) << "the sender cannot tell; the server drops it";
    ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=small")}).exit_code, 0);
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "small");
}

TEST_F(LaunchProcesses, InvalidJsonAndInvalidUtf8AreEachFollowedByAGoodMessage) {
    LogCapture log;
    run_instance();
    auto channel = platform::system_os().callback_channel;
    const std::string bad[] = {"{\"api_key\": \"k\", \"username\":",
                               "{\"api_key\": \"k\xc3\x28\","
                               " \"username\": \"u\"}"};
    int n = 0;
    for (const std::string& message : bad) {
        ASSERT_TRUE(
            channel
                ->send(PIPE_NAME,
                       {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()},
                       5000)
                .ok());
        std::string user = "good" + std::to_string(++n);
        ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=" + user)}).exit_code, 0);
        auto got = inbox_.wait_for(n);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(got.back().username, user);
    }
    EXPECT_NE(log.text().find("ERROR - Error reading from pipe: [json.exception.parse_error.101]"),
              std::string::npos)
        << log.text();
}

// A deeply nested user name is logged by its type alone (a recursive dump of it could overflow
// the server thread's stack), and the next message still arrives.
TEST_F(LaunchProcesses, DeeplyNestedMessageIsDroppedAndTheNextDelivered) {
    LogCapture log;
    run_instance();
    auto channel = platform::system_os().callback_channel;
    const std::string nested =
        R"({"api_key":"k","username":)" + std::string(32000, '[') + std::string(32000, ']') + "}";
    ASSERT_TRUE(channel
                    ->send(PIPE_NAME,
                           {reinterpret_cast<const std::uint8_t*>(nested.data()), nested.size()},
                           5000)
                    .ok());
    ASSERT_EQ(dorvella({"--url-callback", url("api_key=k&username=after-nested")}).exit_code, 0);
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "after-nested");
    EXPECT_NE(log.text().find("INFO - Received callback for user: array"), std::string::npos)
        << log.text().substr(0, 2000);
    EXPECT_EQ(log.text().find("[[["), std::string::npos);
}

// A same-user client that connects and never writes is given up after 5 seconds; a real
// sender behind it is not refused and is delivered once the silent one is dropped.
TEST_F(LaunchProcesses, SilentClientDoesNotStallTheHandOver) {
    run_instance();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof(addr.sun_path) - 1);
    int silent = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    std::this_thread::sleep_for(200ms);  // the server is now reading from the silent client

    const auto start = std::chrono::steady_clock::now();
    ProcessResult sender = dorvella({"--url-callback", url("api_key=k&username=behind")});
    EXPECT_EQ(sender.exit_code, 0) << sender.output;
    auto got = inbox_.wait_for(1, 15s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "behind");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
    ::close(silent);
}

// ---- the key in the process arguments ----

// `dorvella --url-callback <url>` waits up to 5 s for a busy instance; meanwhile any local user
// can read its arguments. The URL (and its key) is gone from them right at the start. The
// waiting sender also shows what the hand-over process has mapped: no Qt library at all.
TEST_F(LaunchProcesses, WaitingSenderShowsNoKeyAndMapsNoQt) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    run_instance([&](const std::string& key, const std::string& user,
                     const std::optional<std::string>& email) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        inbox_.push({key, user, email});
    });
    auto busy = start_dorvella({"--url-callback", url("api_key=k&username=busy")});
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finish(*busy).exit_code, 0);
    EXPECT_EQ(dorvella({"--url-callback", url("api_key=k&username=queued")}).exit_code, 0);

    auto waiting = start_dorvella({"--url-callback", url("api_key=sk-argv-secret&username=w")});
    std::this_thread::sleep_for(1500ms);
    const fs::path cmdline = "/proc/" + std::to_string(waiting->processId()) + "/cmdline";
    const std::string arguments = dorvella::testing::read_file(cmdline);
    ASSERT_EQ(waiting->state(), QProcess::Running) << "the sender no longer waits";
    EXPECT_NE(arguments.find("--url-callback"), std::string::npos);
    EXPECT_EQ(arguments.find("sk-argv-secret"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("zondrel"), std::string::npos) << arguments;
    const std::string maps =
        dorvella::testing::read_file("/proc/" + std::to_string(waiting->processId()) + "/maps");
    EXPECT_NE(maps.find("libc.so"), std::string::npos) << "the maps were not read";
    EXPECT_EQ(maps.find("libQt6"), std::string::npos) << maps;
    release.set_value();
    finish(*waiting);
    // All three are delivered; the handler, which uses this test's locals, has then returned
    // for the last time before they go.
    EXPECT_EQ(inbox_.wait_for(3).size(), 3u);
}

// ---- concurrency ----

TEST_F(LaunchProcesses, TwoSendersAtOnceAreBothDeliveredOneAfterTheOther) {
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    run_instance([&](const std::string& key, const std::string& user,
                     const std::optional<std::string>& email) {
        int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        std::this_thread::sleep_for(200ms);
        --inside;
        inbox_.push({key, user, email});
    });
    auto first = start_dorvella({"--url-callback", url("api_key=k&username=one")});
    auto second = start_dorvella({"--url-callback", url("api_key=k&username=two")});
    EXPECT_EQ(finish(*first).exit_code, 0);
    EXPECT_EQ(finish(*second).exit_code, 0);
    auto got = inbox_.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    std::set<std::string> users{got[0].username, got[1].username};
    EXPECT_EQ(users, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(most_inside, 1);
}

// While the instance handles one callback, one more sender can wait; the one after that gives
// up after 5 seconds with the time-out error, and the waiting one is delivered afterwards.
TEST_F(LaunchProcesses, SenderGivesUpOnAServerBusyForTheWholeWait) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    run_instance([&](const std::string& key, const std::string& user,
                     const std::optional<std::string>& email) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        inbox_.push({key, user, email});
    });
    auto busy = start_dorvella({"--url-callback", url("api_key=k&username=busy")});
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finish(*busy).exit_code, 0);
    EXPECT_EQ(dorvella({"--url-callback", url("api_key=k&username=waiting")}).exit_code, 0);

    ProcessResult late = dorvella({"--url-callback", url("api_key=k&username=late")});
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_NE(late.output.find("ERROR - Timeout waiting for pipe connection"), std::string::npos)
        << late.output;

    release.set_value();
    auto got = inbox_.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].username, "busy");
    EXPECT_EQ(got[1].username, "waiting");
}

// ---- an action sent while the running instance is still starting ----

// The instance holds the lock from its first moment and opens its channel only once it has
// started: an action sent in between waits for the channel and arrives.
TEST_F(LaunchProcesses, AnActionWaitsForTheStartingInstancesChannel) {
    SingleInstanceManager& starting =
        *instances_.emplace_back(std::make_unique<SingleInstanceManager>(
            "Dorvella", InstanceBackends::of(platform::system_os())));
    ASSERT_FALSE(starting.is_already_running());
    auto sender = start_dorvella({"--settings"});
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(sender->state(), QProcess::Running) << "the sender gave up before the channel opened";

    std::mutex mutex;
    std::vector<InstanceAction> actions;
    ASSERT_TRUE(starting.start_callback_server(nullptr, [&](const InstanceAction& action) {
        std::lock_guard lock(mutex);
        actions.push_back(action);
    }));
    stop_at_end(starting, platform::system_os().callback_channel, socket_path());
    const ProcessResult result = finish(*sender);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("The running instance has not opened its channel yet; waiting"),
              std::string::npos)
        << result.output;
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return !actions.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(actions, (std::vector<InstanceAction>{{InstanceActionKind::Settings, ""}}));
}

// An instance that holds the lock and never opens its channel (hung at its start): the sender
// gives up after its wait, with 1.
TEST_F(LaunchProcesses, AnActionForAnInstanceThatNeverOpensItsChannelFails) {
    SingleInstanceManager& stuck = *instances_.emplace_back(std::make_unique<SingleInstanceManager>(
        "Dorvella", InstanceBackends::of(platform::system_os())));
    ASSERT_FALSE(stuck.is_already_running());
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = dorvella({"--quit"});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Named pipe not found - main instance may not be running"),
              std::string::npos)
        << result.output;
    EXPECT_GE(waited, std::chrono::milliseconds(SingleInstanceManager::CHANNEL_OPEN_WAIT_MS));
}

// ---- what a crashed instance leaves behind ----

TEST_F(LaunchProcesses, CrashedInstanceLeavesNothingThatBlocks) {
    auto peer = start(INSTANCE_PEER_EXE, {"serve"});
    std::string output;
    for (int i = 0;
         i < 100 && output.find("Waiting for callback connection...") == std::string::npos; ++i) {
        peer->waitForReadyRead(100);
        output += peer->readAll().toStdString();
    }
    ASSERT_NE(output.find("Waiting for callback connection..."), std::string::npos) << output;
    {
        SingleInstanceManager probe("Dorvella", InstanceBackends::of(platform::system_os()));
        EXPECT_TRUE(probe.is_already_running()) << "the peer holds the lock";
    }
    ::kill(static_cast<pid_t>(peer->processId()), SIGKILL);
    peer->waitForFinished(10000);
    ASSERT_TRUE(fs::exists(folder_ / "dorvella" / "Dorvella_Mutex.lock"));
    ASSERT_TRUE(fs::exists(folder_ / "dorvella" / "Dorvella_AuthCallback.sock"));

    // The dead server's socket answers like no server at all.
    ProcessResult orphan = dorvella({"--url-callback", url("api_key=k&username=u")});
    EXPECT_EQ(orphan.exit_code, 1);
    EXPECT_NE(orphan.output.find("Named pipe not found - main instance may not be running"),
              std::string::npos)
        << orphan.output;

    // The next instance starts as the first and serves under the same name.
    run_instance();
    ProcessResult reborn = dorvella({"--url-callback", url("api_key=k&username=reborn")});
    ASSERT_EQ(reborn.exit_code, 0) << reborn.output;
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "reborn");
}

// ---- another user ----

// The real runtime folders of two users are private to each, so this runs the server on a
// folder both can reach and checks that the server itself refuses the other user's connection.
TEST_F(LaunchProcesses, ServerRefusesAPeerOfAnotherUser) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || !fs::exists("/usr/sbin/runuser")) {
        GTEST_SKIP() << "needs root, runuser and the user nobody";
    }
    fs::path shared = folder_ / "shared";
    fs::create_directory(shared);
    ::chmod(folder_.c_str(), 0755);
    ::chmod(shared.c_str(), 0777);

    LogCapture log;
    auto channel = std::make_shared<platform::UnixCallbackChannel>(shared);
    platform::Os os = platform::system_os();
    os.callback_channel = channel;
    // Owned by the fixture: its server is stopped in TearDown, after this body's locals are gone.
    SingleInstanceManager& manager = *instances_.emplace_back(
        std::make_unique<SingleInstanceManager>("Dorvella", InstanceBackends::of(os)));
    // Actions from the command line (dorvella --quit, ...) travel the same channel and meet
    // the same check.
    std::mutex actions_mutex;
    std::vector<InstanceAction> actions;
    ASSERT_TRUE(manager.start_callback_server(
        [this](const std::string& key, const std::string& user,
               const std::optional<std::string>& email) {
            inbox_.push({key, user, email});
        },
        [&](const InstanceAction& action) {
            std::lock_guard lock(actions_mutex);
            actions.push_back(action);
        }));
    fs::path socket = shared / "Dorvella_AuthCallback.sock";
    ASSERT_TRUE(wait_for(socket, true));
    stop_at_end(manager, channel, socket);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

    for (const char* message :
         {R"({"api_key":"stolen","username":"intruder"})", R"({"action":"quit"})"}) {
        auto intruder = start("/usr/sbin/runuser", {"-u", "nobody", "--", INSTANCE_PEER_EXE, "send",
                                                    shared.string(), PIPE_NAME, message});
        // Its connection is closed at once; whether its write still went out is a race.
        finish(*intruder);
    }

    // The server serves one client after the other: once the owner's two messages are in,
    // anything of the intruder's would have been handled before them.
    for (const std::string own :
         {R"({"action":"settings"})", R"({"api_key":"k","username":"owner"})"}) {
        ASSERT_TRUE(channel
                        ->send(PIPE_NAME,
                               {reinterpret_cast<const std::uint8_t*>(own.data()), own.size()},
                               5000)
                        .ok());
    }
    auto got = inbox_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].username, "owner");
    {
        std::lock_guard lock(actions_mutex);
        EXPECT_EQ(actions, (std::vector<InstanceAction>{{InstanceActionKind::Settings, ""}}));
    }
    EXPECT_EQ(log.count("SECURITY", "callback_channel", "ERROR",
                        "Refused callback connection from another user (uid " +
                            std::to_string(nobody->pw_uid) + ")"),
              2)
        << log.text();
}

// /tmp/dorvella-<uid> held by someone else (XDG_RUNTIME_DIR unset): the user's instance and
// its second launch both use a private folder under the user's cache folder instead, and the
// hand-over works. Runs as `nobody`, whose /tmp name this test (as root) occupies first.
TEST_F(LaunchProcesses, SquattedRuntimeFolderFallsBackToAPrivateFolder) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || !fs::exists("/usr/sbin/runuser")) {
        GTEST_SKIP() << "needs root, runuser and the user nobody";
    }
    const fs::path squatted = "/tmp/dorvella-" + std::to_string(nobody->pw_uid);
    struct stat st {};
    if (::lstat(squatted.c_str(), &st) == 0) {
        GTEST_SKIP() << squatted << " exists already; it is not this test's to change";
    }
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);  // root's, open to all: not nobody's own
    struct RemoveAtEnd {
        fs::path path;
        ~RemoveAtEnd() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_squatted{squatted};

    ::chmod(folder_.c_str(), 0755);
    const fs::path home = folder_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ::chmod(home.c_str(), 0700);
    auto as_nobody = [&](const QString& program, const std::vector<std::string>& args) {
        std::vector<std::string> full = {"-u",
                                         "nobody",
                                         "--",
                                         "env",
                                         "-u",
                                         "XDG_RUNTIME_DIR",
                                         "-u",
                                         "XDG_CACHE_HOME",
                                         "-u",
                                         "XDG_DATA_HOME",
                                         "HOME=" + home.string(),
                                         program.toStdString()};
        full.insert(full.end(), args.begin(), args.end());
        return start("/usr/sbin/runuser", full);
    };

    auto peer = as_nobody(INSTANCE_PEER_EXE, {"serve"});
    std::string output;
    for (int i = 0;
         i < 100 && output.find("Waiting for callback connection...") == std::string::npos; ++i) {
        peer->waitForReadyRead(100);
        output += peer->readAll().toStdString();
    }
    ASSERT_NE(output.find("Waiting for callback connection..."), std::string::npos) << output;

    ProcessResult sent =
        finish(*as_nobody(DORVELLA_EXE, {"--url-callback", url("api_key=k&username=squat")}));
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
    for (int i = 0; i < 50 && output.find("CALLBACK squat") == std::string::npos; ++i) {
        peer->waitForReadyRead(100);
        output += peer->readAll().toStdString();
    }
    EXPECT_NE(output.find("CALLBACK squat"), std::string::npos) << output;

    const fs::path fallback = home / ".cache" / "dorvella" / "run";
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(fallback / "Dorvella_AuthCallback.sock"));
    EXPECT_TRUE(fs::exists(fallback / "Dorvella_Mutex.lock"));
    EXPECT_TRUE(fs::is_empty(squatted)) << "nothing of nobody's went into the squatted folder";

    // The peer runs under runuser: end the peer itself, by its id, then runuser returns.
    const std::string children =
        dorvella::testing::read_file("/proc/" + std::to_string(peer->processId()) + "/task/" +
                                     std::to_string(peer->processId()) + "/children");
    for (std::istringstream ids(children); ids;) {
        pid_t child = 0;
        if (ids >> child) {
            ::kill(child, SIGKILL);
        }
    }
    peer->waitForFinished(10000);
}

}  // namespace
}  // namespace dorvella
