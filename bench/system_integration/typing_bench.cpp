// Typing an answer into an xterm running `cat > file`, timed from the call to the whole text
// read back from the file, on an Xvfb desktop with icewm that the benchmark starts itself (US
// layout). Three ways side by side, on the same desktop in the same run:
//
//   ProgramPath    SystemIntegrationService::inject_text as the program calls it after Enter:
//                  a Qt application running, the OS backends of the program (typing pauses
//                  served by the event loop, the global hotkey grabbed and its keyboard hook
//                  served from the event loop over the same X connection) and the captured
//                  target window;
//   ClipboardPaste the service's paste path (the text on the clipboard, the paste keys, the
//                  user's clipboard put back once the target has read it);
//   XdotoolType    `xdotool type --delay 0` of the same text.
//
// Two texts: `ascii`, 4,000 characters of English prose (700 words, several lines), and
// `mixed`, 1,000 characters of ASCII, accented letters, CJK and emoji (characters the US layout
// lacks). A run whose read-back differs from the text is not counted in `exact_runs`; a run
// stops waiting after 60 s, or once nothing more has arrived for 10 s.
//
//   ./build/bench/bench/system_integration/typing_bench

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/os.h"
#include "platform_integration/injection_waiter.h"
#include "platform_integration/system_integration_service.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::unique_ptr<dorvella::SystemIntegrationService> g_service;

std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// 4,000 characters of prose in lines of about 70, ending with a newline.
std::string ascii_text() {
    const char* words[] = {"The",   "quick", "brown", "fox,",     "jumps", "over",
                           "lazy",  "dogs",  "while", "writing:", "Hello", "World!",
                           "(one)", "two;",  "3.14",  "[four]",   "#five", "\"six\""};
    std::string text;
    std::size_t line = 0;
    std::size_t i = 0;
    while (text.size() < 3999) {
        std::string word = words[i++ % std::size(words)];
        if (line + word.size() > 70) {
            text += "\n";
            line = 0;
        } else if (line > 0) {
            text += " ";
            ++line;
        }
        text += word;
        line += word.size();
    }
    text.resize(3999);
    return text + "\n";
}

std::string mixed_text() {
    const char* pieces[] = {"abc ", "é",   "ü", "ñ ", "世", "界",
                            "漢",   "字 ", "😀", "🎉 ", "— ", "xyz "};
    std::string text;
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 999) {
        std::string piece = pieces[i++ % std::size(pieces)];
        if (count + code_points(piece) > 999) {
            piece = "a";
        }
        text += piece;
        count += code_points(piece);
    }
    return text + "\n";
}

const std::string& text_of(const benchmark::State& state) {
    static const std::string ascii = ascii_text();
    static const std::string mixed = mixed_text();
    return state.range(0) == 0 ? ascii : mixed;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An xterm running `cat > file`, in front with the keyboard focus.
struct XtermTarget {
    std::filesystem::path file;
    pid_t pid = -1;
    dorvella::WindowInfo window;

    XtermTarget() {
        static int count = 0;
        const std::string title = "typing-bench-" + std::to_string(++count);
        file = std::filesystem::temp_directory_path() / (title + ".txt");
        std::filesystem::remove(file);
        pid =
            spawn({"xterm", "-u8", "-T", title, "-e", "sh", "-c", "cat > '" + file.string() + "'"});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::optional<dorvella::WindowInfo> active = g_service->get_active_window_info();
            if (active && active->title == title && std::filesystem::exists(file)) {
                window = *active;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~XtermTarget() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove(file);
    }
    // Serves the event loop until the file holds `expected` (true), or 60 s have passed, or
    // nothing more has arrived for 10 s.
    bool wait_for(const std::string& expected) {
        QElapsedTimer clock;
        QElapsedTimer idle;
        clock.start();
        idle.start();
        std::size_t size = 0;
        while (clock.elapsed() < 60000 && idle.elapsed() < 10000) {
            std::string got = read_file(file);
            if (got.size() >= expected.size()) {
                return exact(got, expected);
            }
            if (got.size() != size) {
                size = got.size();
                idle.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return exact(read_file(file), expected);
    }

    // Whether `got` is `expected`; else where they part, on stderr.
    static bool exact(const std::string& got, const std::string& expected) {
        if (got == expected) {
            return true;
        }
        std::size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
            ++at;
        }
        std::ofstream("/tmp/typing-bench-got.txt") << got;
        std::ofstream("/tmp/typing-bench-want.txt") << expected;
        std::fprintf(stderr, "read back %zu of %zu bytes, first difference at byte %zu: \"%s\"\n",
                     got.size(), expected.size(), at, got.substr(at, 40).c_str());
        return false;
    }
};

// Switches the desktop's keyboard layout to the benchmark's second argument (0 us, 1 ru).
void set_layout(benchmark::State& state) {
    const QString layout = state.range(1) == 0 ? QStringLiteral("us") : QStringLiteral("ru");
    if (QProcess::execute(QStringLiteral("setxkbmap"), {layout}) != 0) {
        state.SkipWithError("setxkbmap failed");
    }
}

void report(benchmark::State& state, int exact_runs) {
    state.counters["exact_runs"] = exact_runs;
    state.counters["chars"] = static_cast<double>(code_points(text_of(state)));
}

void BM_ProgramPath(benchmark::State& state) {
    set_layout(state);
    const std::string& text = text_of(state);
    int exact_runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        XtermTarget target;
        state.ResumeTiming();
        dorvella::InjectionResult result = g_service->inject_text(text, target.window);
        exact_runs += result.success && target.wait_for(text) ? 1 : 0;
    }
    report(state, exact_runs);
}

void BM_ClipboardPaste(benchmark::State& state) {
    set_layout(state);
    const std::string& text = text_of(state);
    int exact_runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        XtermTarget target;
        state.ResumeTiming();
        bool pasted = g_service->_inject_via_clipboard(text, target.window);
        exact_runs += pasted && target.wait_for(text) ? 1 : 0;
    }
    report(state, exact_runs);
}

void BM_XdotoolType(benchmark::State& state) {
    set_layout(state);
    const std::string& text = text_of(state);
    int exact_runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        XtermTarget target;
        state.ResumeTiming();
        pid_t pid = spawn({"xdotool", "type", "--delay", "0", text});
        int status = 0;
        ::waitpid(pid, &status, 0);
        exact_runs += target.wait_for(text) ? 1 : 0;
    }
    report(state, exact_runs);
}

}  // namespace

BENCHMARK(BM_ProgramPath)
    ->ArgNames({"mixed", "ru"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ClipboardPaste)
    ->ArgNames({"mixed", "ru"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_XdotoolType)
    ->ArgNames({"mixed", "ru"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
    dorvella::testing::DesktopSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "no X desktop: %s\n", session.failure().c_str());
        return 1;
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    // The program's backends: typing pauses keep the event loop serving.
    const dorvella::platform::Os os = dorvella::platform::system_os(
        [](std::chrono::milliseconds duration) { dorvella::EventLoopWaiter().wait(duration); });
    // The program's global hotkey, grabbed and served from the event loop as the running
    // program does it (the keyboard hook shares the X connection with the typing).
    namespace platform = dorvella::platform;
    platform::HookCallbacks callbacks;
    callbacks.procedure = [](const platform::KeyboardEvent&) {
        return platform::HookVerdict::PASS_ON;
    };
    os.keyboard_hook->set_combinations(
        {{platform::KEY_MODIFIER_WIN | platform::KEY_MODIFIER_ALT, 'O'}});
    if (!os.keyboard_hook->install(std::move(callbacks))) {
        std::fprintf(stderr, "the keyboard hook could not be installed\n");
        return 1;
    }
    QSocketNotifier notifier(os.keyboard_hook->event_descriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated,
                     [&os] { os.keyboard_hook->serve_events(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&os] { os.keyboard_hook->serve_events(); });
    g_service = dorvella::create_system_integration_service(os);
    if (!g_service) {
        std::fprintf(stderr, "the system integration service could not be built\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_service.reset();
    return 0;
}
