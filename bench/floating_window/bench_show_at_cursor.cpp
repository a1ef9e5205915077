// From show_at_cursor(true) to the floating window mapped (exposed) and its input box holding
// the keyboard focus, on an Xvfb desktop with icewm (goal: at most 30 ms median); and the same
// from the construction of a new window, as the program's first show builds it.
//
// Each iteration starts where a user pressing the show hotkey starts: the window hidden and
// another application (an xterm) active. Getting there is not timed: the window is hidden, the
// xterm activated, and the benchmark waits until Qt itself has let go of the window's
// activation. Qt's X11 backend reports a focus loss only once about 100 ms have passed without
// the focus coming back to one of the program's windows; a window shown again before that gets
// the X focus, but its widgets are never told they are active again (no input focus, no caret),
// so a show timed right after a hide would measure that quirk rather than the show.
//
// Counters of each repetition: `median_ms`, `min_ms` and `max_ms` of its single shows (the time
// column is their mean); `first_ms`, the first of them (a window built but never shown before);
// averaged over the shows, `call_ms`, the show_at_cursor call itself (on the main thread), and
// `exposed_ms`, up to the window being exposed; the rest is the wait for the keyboard focus.
// Every repetition is in the file written by --benchmark_out; the console shows their aggregates.
//
// BM_ShowOnSelectionToRequested: an agent's hotkey on a word selected in the xterm: the
// selection read from the xterm (the X11 PRIMARY selection, as the program reads it), the window
// shown on it, up to the model call for it started and the input box focused. Against
// BM_ShowAtCursorToFocused, the difference is what the selection costs (goal: at most 50 ms
// more). `read_ms` is the selection read alone, `requested_ms` up to the call started.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "platform/x11/selection_reader_x11.h"
#include "platform_integration/injection_waiter.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/window_services.h"

namespace {

using dorvella::ui::FloatingWindowServices;
using dorvella::ui::ModularFloatingWindow;

constexpr qint64 LIMIT_MS = 2000;

// The xterm standing for the application the user works in.
dorvella::testing::XWindow g_other = 0;

class EchoAgents final : public dorvella::ui::AgentTextService {
public:
    dorvella::TextOutcome process_text_outcome(const std::string& text,
                                               const std::string&) override {
        ++calls;
        return dorvella::TextOutcome::success(text);
    }
    std::atomic<int> calls{0};
    std::string current_model() const override { return "echo"; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }
};

// Runs xdotool on the session's display; true when it exited with 0.
bool xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Processes events until `done` holds; false after LIMIT_MS.
template <typename Predicate>
bool process_until(Predicate done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (limit.elapsed() > LIMIT_MS) {
            return false;
        }
    }
    return true;
}

void BM_ShowAtCursorToFocused(benchmark::State& state) {
    const QString other_id = QString::number(g_other);
    EchoAgents agents;
    FloatingWindowServices services;
    services.agents = &agents;
    ModularFloatingWindow window(std::move(services));
    QWidget* input = window.widgets().input;
    QCursor::setPos(500, 400);
    QTest::qWait(100);

    const auto shown = [&] {
        return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
    };
    double call_ms = 0;
    double exposed_ms = 0;
    std::vector<double> shows;
    for (auto _ : state) {
        state.PauseTiming();
        window.hide();
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other_id}) ||
            !process_until([&] {
                return !shown() && QGuiApplication::focusWindow() == nullptr &&
                       QApplication::activeWindow() == nullptr;
            })) {
            state.SkipWithError("the xterm did not take the focus back from the hidden window");
            return;
        }
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        window.show_at_cursor(true);
        call_ms += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!process_until(shown)) {
            state.SkipWithError("the window was not exposed within 2 s");
            return;
        }
        exposed_ms += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!process_until([&] { return input->hasFocus(); })) {
            state.SkipWithError("the input box did not get the focus within 2 s");
            return;
        }
        shows.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    // The first show of each repetition's window, which was built but never shown before.
    state.counters["first_ms"] = shows.front();
    std::sort(shows.begin(), shows.end());
    const std::size_t n = shows.size();
    state.counters["median_ms"] = (shows[(n - 1) / 2] + shows[n / 2]) / 2;
    state.counters["min_ms"] = shows.front();
    state.counters["max_ms"] = shows.back();
    state.counters["call_ms"] = benchmark::Counter(call_ms, benchmark::Counter::kAvgIterations);
    state.counters["exposed_ms"] =
        benchmark::Counter(exposed_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowAtCursorToFocused)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime();

// The program builds the window when it is first shown: from the construction of a new window
// to it mapped and its input box focused, with the xterm active before, as above.
void BM_FirstShowOfANewWindow(benchmark::State& state) {
    const QString other_id = QString::number(g_other);
    EchoAgents agents;
    QCursor::setPos(500, 400);
    std::vector<double> shows;
    double built_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other_id}) ||
            !process_until([&] {
                return QGuiApplication::focusWindow() == nullptr &&
                       QApplication::activeWindow() == nullptr;
            })) {
            state.SkipWithError("the xterm did not take the focus");
            return;
        }
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        FloatingWindowServices services;
        services.agents = &agents;
        auto window = std::make_unique<ModularFloatingWindow>(std::move(services));
        built_ms += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QWidget* input = window->widgets().input;
        window->show_at_cursor(true);
        if (!process_until([&] {
                return window->windowHandle() != nullptr && window->windowHandle()->isExposed() &&
                       input->hasFocus();
            })) {
            state.SkipWithError("the new window was not shown with the focus within 2 s");
            return;
        }
        shows.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

        state.PauseTiming();
        window.reset();
        QTest::qWait(150);  // Qt lets go of the activation of a window gone (see above)
        state.ResumeTiming();
    }
    std::sort(shows.begin(), shows.end());
    const std::size_t n = shows.size();
    state.counters["median_ms"] = (shows[(n - 1) / 2] + shows[n / 2]) / 2;
    state.counters["min_ms"] = shows.front();
    state.counters["max_ms"] = shows.back();
    state.counters["built_ms"] = benchmark::Counter(built_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstShowOfANewWindow)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime();

void BM_ShowOnSelectionToRequested(benchmark::State& state) {
    const QString other_id = QString::number(g_other);
    // "bravo" selected in the xterm's first line of 6x13 cells, as a double click selects it.
    if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other_id}) ||
        !xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), other_id,
                  QStringLiteral("53"), QStringLiteral("8"), QStringLiteral("click"),
                  QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")})) {
        state.SkipWithError("the word in the xterm could not be selected");
        return;
    }
    dorvella::platform::X11SelectionReader reader(
        [](std::chrono::milliseconds step) { dorvella::EventLoopWaiter().wait(step); });
    EchoAgents agents;
    FloatingWindowServices services;
    services.agents = &agents;
    ModularFloatingWindow window(std::move(services));
    QWidget* input = window.widgets().input;
    QCursor::setPos(500, 400);
    QTest::qWait(100);
    const auto shown = [&] {
        return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
    };
    double read_ms = 0;
    double requested_ms = 0;
    std::vector<double> shows;
    for (auto _ : state) {
        state.PauseTiming();
        window.hide();
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other_id}) ||
            !process_until([&] {
                return !shown() && QGuiApplication::focusWindow() == nullptr &&
                       QApplication::activeWindow() == nullptr;
            })) {
            state.SkipWithError("the xterm did not take the focus back from the hidden window");
            return;
        }
        const int calls_before = agents.calls;
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        auto selection = reader.read(g_other, std::chrono::milliseconds(250));
        read_ms += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!selection || !*selection || **selection != "bravo") {
            state.SkipWithError("the xterm's selection was not read");
            return;
        }
        window.show_on_selection(QStringLiteral("translation"),
                                 QString::fromStdString(**selection));
        if (!process_until([&] { return agents.calls > calls_before; })) {
            state.SkipWithError("no call was started for the selection within 2 s");
            return;
        }
        requested_ms += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!process_until([&] { return shown() && input->hasFocus(); })) {
            state.SkipWithError("the window was not shown with the focus within 2 s");
            return;
        }
        shows.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(shows.begin(), shows.end());
    const std::size_t n = shows.size();
    state.counters["median_ms"] = (shows[(n - 1) / 2] + shows[n / 2]) / 2;
    state.counters["min_ms"] = shows.front();
    state.counters["max_ms"] = shows.back();
    state.counters["read_ms"] = benchmark::Counter(read_ms, benchmark::Counter::kAvgIterations);
    state.counters["requested_ms"] =
        benchmark::Counter(requested_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowOnSelectionToRequested)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    dorvella::testing::DesktopSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "no X desktop: %s\n", session.failure().c_str());
        return 1;
    }
    // A line of words, for the selection; then the xterm waits for input.
    const auto other = session.start_xterm(
        "other application",
        {"-fn", "fixed", "-e", "sh", "-c", "printf 'alpha bravo charlie\\n'; exec cat"});
    if (!other) {
        std::fprintf(stderr, "the xterm did not start: %s\n", session.log_tail().c_str());
        return 1;
    }
    g_other = *other;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
