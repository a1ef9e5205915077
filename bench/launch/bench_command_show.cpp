// From the start of a `dorvella --show` process (the launcher a desktop's keyboard shortcut
// runs) to the window its action shows being exposed on the X server (goal: at most 30 ms
// beyond the process start), and, for the process start itself, the same launcher refusing a
// wrong command line (`dorvella --agent`: it starts, sets up logging, reads its arguments and
// exits with 1 without reaching the running instance).
//
// The running instance is this process, in a private runtime folder: its callback channel
// hands the action to the main thread as the program's does, and the main thread maps a window
// (the program's floating window is built once and then only shown, so this is the part of
// the path the command adds). Needs $DISPLAY, e.g.  xvfb-run -a ./bench_command_show

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform_integration/single_instance_manager.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The running instance: holds the instance lock and serves the channel; a show action maps
// the window from the main thread.
class Instance {
public:
    Instance() {
        char pattern[] = "/tmp/dvb-XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        window.resize(480, 184);
        manager_.is_already_running();
        manager_.start_callback_server(
            [](const std::string&, const std::string&, const std::optional<std::string>&) {},
            [this](const dorvella::InstanceAction& action) {
                if (action.kind == dorvella::InstanceActionKind::Show) {
                    QMetaObject::invokeMethod(
                        qApp, [this] { window.show(); }, Qt::QueuedConnection);
                }
            });
        auto socket = folder_ / "dorvella" / "Dorvella_AuthCallback.sock";
        while (!std::filesystem::exists(socket)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QWindow window;

private:
    std::filesystem::path folder_;
    dorvella::SingleInstanceManager manager_{
        "Dorvella", dorvella::InstanceBackends::of(dorvella::platform::system_os())};
};

Instance& instance() {
    static Instance* running = new Instance();  // lives as long as the process
    return *running;
}

void BM_CommandToWindowMapped(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run -a)");
        return;
    }
    Instance& running = instance();
    for (auto _ : state) {
        auto start = Clock::now();
        pid_t pid = spawn({DORVELLA_EXE, "--show"});
        QElapsedTimer limit;
        limit.start();
        while (!running.window.isExposed() && limit.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        auto end = Clock::now();
        const int code = wait_exit(pid);
        if (!running.window.isExposed() || code != 0) {
            state.SkipWithError("the window was not shown");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        running.window.hide();
        while (running.window.isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
}
BENCHMARK(BM_CommandToWindowMapped)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);

void BM_LauncherProcessAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto start = Clock::now();
        const int code = wait_exit(spawn({DORVELLA_EXE, "--agent"}));
        auto end = Clock::now();
        if (code != 1) {
            state.SkipWithError("unexpected exit code");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_LauncherProcessAlone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The window needs the xcb platform; without a display only the second benchmark runs.
    if (!std::getenv("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
