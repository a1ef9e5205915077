// From the start of a `dorvella --url-callback <url>` process to the callback handler being
// called in the running instance (goal: under 20 ms median), and, for comparison, the same
// process's whole life when it has no URL to deliver (start-up, logging set-up, exit). Each is
// measured for `dorvella` (the launcher the URL scheme starts, without Qt) and for
// `dorvella-app` (the application program, which loads Qt Gui and Widgets before main).
//
// Each repetition is one process; the median is over the repetitions.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform_integration/single_instance_manager.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string URL = "zondrel://auth/callback?api_key=sk-bench&username=bench&email=b%40x.io";

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The console log lines are not part of what is measured.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Exit {
    int code = -1;
    double cpu_ms = 0;  // the child's user + system time
};

// Waits for the child; its exit code and the processor time it used, which, unlike the
// elapsed time, does not grow when other work competes for the processor.
Exit wait_exit(pid_t pid) {
    int status = 0;
    rusage usage{};
    Exit result;
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    }
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    result.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return result;
}

// The running instance: this process, in a private runtime folder of its own.
class Instance {
public:
    Instance() {
        char pattern[] = "/tmp/dvb-XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        manager_.is_already_running();
        manager_.start_callback_server(
            [this](const std::string&, const std::string&, const std::optional<std::string>&) {
                std::lock_guard lock(mutex_);
                arrived_at_ = Clock::now();
                ++arrivals_;
                changed_.notify_all();
            });
        auto socket = folder_ / "dorvella" / "Dorvella_AuthCallback.sock";
        while (!std::filesystem::exists(socket)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Waits for the callback after `seen` earlier ones; the time it arrived.
    std::optional<Clock::time_point> wait_arrival(int seen) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals_ > seen; })) {
            return std::nullopt;
        }
        return arrived_at_;
    }

    int arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    std::filesystem::path folder_;
    // The system's backends; they find the runtime folder when first used, after the
    // constructor has set XDG_RUNTIME_DIR.
    dorvella::SingleInstanceManager manager_{
        "Dorvella", dorvella::InstanceBackends::of(dorvella::platform::system_os())};
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point arrived_at_;
    int arrivals_ = 0;
};

Instance& instance() {
    static Instance* running = new Instance();  // lives as long as the process
    return *running;
}

void BM_UrlCallbackToHandler(benchmark::State& state, const char* program) {
    Instance& running = instance();
    for (auto _ : state) {
        int seen = running.arrivals();
        auto start = Clock::now();
        pid_t pid = spawn({program, "--url-callback", URL});
        auto arrived = running.wait_arrival(seen);
        Exit exit = wait_exit(pid);
        if (pid < 0 || !arrived || exit.code != 0) {
            state.SkipWithError("the callback did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
        state.counters["child_cpu_ms"] = exit.cpu_ms;
    }
}
BENCHMARK_CAPTURE(BM_UrlCallbackToHandler, dorvella, DORVELLA_EXE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_UrlCallbackToHandler, dorvella_app, DORVELLA_APP_EXE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);

void BM_CallbackProcessWithoutUrl(benchmark::State& state, const char* program) {
    for (auto _ : state) {
        auto start = Clock::now();
        Exit exit = wait_exit(spawn({program, "--url-callback"}));
        auto end = Clock::now();
        if (exit.code != 1) {
            state.SkipWithError("unexpected exit code");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["child_cpu_ms"] = exit.cpu_ms;
    }
}
BENCHMARK_CAPTURE(BM_CallbackProcessWithoutUrl, dorvella, DORVELLA_EXE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_CallbackProcessWithoutUrl, dorvella_app, DORVELLA_APP_EXE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);

}  // namespace
