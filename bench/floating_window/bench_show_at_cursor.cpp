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
// BM_FirstShowAfterStart runs this program again for every sample, as a new process on the same
// desktop, once as the floating window and once as a bare Qt frameless window with one text box
// shown the same way (shown, raised, activated and focused), so that the first show pays what a
// first show after start pays (fonts, style sheets, the first native window), beside the least
// Qt pays for it. The window asks the X server whether a compositor runs, as the program
// does. Counters, medians over the samples: `window_first_ms` and `bare_first_ms`
// from the construction to the window exposed with its text box focused; `window_later_ms` and
// `bare_later_ms`, the median of later shows in the same process; and the window's first show
// by step, each counted from the start: `built_ms` (its constructor), `polish_ms` (style
// sheets), `layout_ms`, `call_ms` (the show call: the native window), `exposed_ms` (up to the
// first paint) and `focused_ms`. A third child builds the window's parts one after the other as
// the constructor does and shows them the same way, with the `step_` counters (again from the
// start): the icon, Qt's style, the font database, a first text box, combo box and style sheet,
// the widgets, the agents, the window's style sheet, polish, layout, the fonts of the texts the
// first paint draws (the CJK placeholder, the emoji of the buttons and the agent), the show.
//
// BM_ShowOnSelectionToRequested: an agent's hotkey on a word selected in the xterm: the
// selection read from the xterm (the X11 PRIMARY selection, as the program reads it), the window
// shown on it, up to the model call for it started and the input box focused. Against
// BM_ShowAtCursorToFocused, the difference is what the selection costs (goal: at most 50 ms
// more). `read_ms` is the selection read alone, `requested_ms` up to the call started.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "platform/os.h"
#include "platform/x11/selection_reader_x11.h"
#include "platform_integration/injection_waiter.h"
#include "ui/app_resources.h"
#include "ui/windows/floating_window/floating_window_widgets.h"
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
    dorvella::TextOutcome process_text_outcome(const std::string& text, const std::string&,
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

// Hands the focus to the xterm and waits until Qt has let go of the hidden window's activation.
bool back_to_other(const QString& other_id) {
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other_id}) &&
           process_until([] {
               return QGuiApplication::focusWindow() == nullptr &&
                      QApplication::activeWindow() == nullptr;
           });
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
        if (!back_to_other(other_id) || !process_until([&] { return !shown(); })) {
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

// --- the first show after start, in a new process ---------------------------------------------

constexpr int kLaterShows = 9;

double ms_of(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The child: builds and shows one window of `kind` ("window" or "bare") as a first show after
// start, then shows it again; prints its figures as "name=value" pairs on one line.
int first_show_child(const std::string& kind, const QString& other_id) {
    EchoAgents agents;
    QCursor::setPos(500, 400);
    // What the program's start has done before the hotkey: the tray shows the program's icon,
    // and the OS layer's X connection is open (the hotkeys' grabs).
    (void)dorvella::ui::app_icon().pixmap(QSize(22, 22));
    const dorvella::platform::Os os = dorvella::platform::system_os();
    (void)os.compositor->running();
    QTest::qWait(300);  // the program idles after start-up before the hotkey comes
    if (!back_to_other(other_id)) {
        std::fprintf(stderr, "the xterm did not take the focus\n");
        return 1;
    }
    std::map<std::string, double> figures;
    std::unique_ptr<ModularFloatingWindow> window;
    std::unique_ptr<QWidget> bare;
    QWidget* shown = nullptr;
    QWidget* input = nullptr;
    std::function<void()> show;
    QElapsedTimer clock;
    clock.start();
    if (kind == "window") {
        FloatingWindowServices services;
        services.agents = &agents;
        services.compositor = os.compositor.get();  // asked, as in the program
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        figures["built_ms"] = ms_of(clock);
        window->ensurePolished();
        figures["polish_ms"] = ms_of(clock);
        window->layout()->activate();
        figures["layout_ms"] = ms_of(clock);
        shown = window.get();
        input = window->widgets().input;
        show = [&] { window->show_at_cursor(true); };
    } else if (kind == "steps") {
        // The window's parts built one after the other as its constructor builds them, and the
        // fonts of its texts loaded before the show, each step timed.
        bare = std::make_unique<QWidget>(
            nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        bare->setAttribute(Qt::WA_TranslucentBackground, true);
        bare->setWindowIcon(dorvella::ui::app_icon());
        figures["icon_ms"] = ms_of(clock);
        QApplication::style();
        figures["qstyle_ms"] = ms_of(clock);
        (void)QFontDatabase::families();
        figures["fontdb_ms"] = ms_of(clock);
        { QTextEdit probe; }
        figures["textedit_ms"] = ms_of(clock);
        { QComboBox probe; }
        figures["combobox_ms"] = ms_of(clock);
        {
            QPushButton probe;
            probe.setStyleSheet(QStringLiteral("QPushButton { color: white; }"));
        }
        figures["button_ms"] = ms_of(clock);
        const dorvella::ui::FloatingWindowWidgets parts =
            dorvella::ui::FloatingWindowWidgets::build(*bare);
        figures["widgets_ms"] = ms_of(clock);
        dorvella::ui::populate_agent_selector(*parts.agent_selector, &agents, nullptr);
        figures["agents_ms"] = ms_of(clock);
        // The window's one style sheet: its background's rules and its contents'.
        bare->setStyleSheet(
            QStringLiteral("QWidget { background-color: rgba(0, 0, 0, 0.9); border-radius: 12px;"
                           " color: white; font-size: 14px; }") +
            dorvella::ui::FloatingWindowWidgets::style_sheet());
        bare->setFixedSize(ModularFloatingWindow::WINDOW_WIDTH, 120);
        figures["window_style_ms"] = ms_of(clock);
        bare->ensurePolished();
        figures["polish_ms"] = ms_of(clock);
        bare->layout()->activate();
        figures["layout_ms"] = ms_of(clock);
        // What the first paint draws: the placeholder (CJK), the buttons' symbols and the
        // selected agent (emoji).
        QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        const std::vector<std::pair<QWidget*, QString>> texts = {
            {parts.input, parts.input->placeholderText()},
            {parts.voice_button, parts.voice_button->text()},
            {parts.agent_selector, parts.agent_selector->currentText()}};
        for (const auto& [widget, text] : texts) {
            painter.setFont(widget->font());
            painter.drawText(0, 32, text);
        }
        painter.end();
        figures["fonts_ms"] = ms_of(clock);
        shown = bare.get();
        input = parts.input;
        show = [&] {
            bare->move(QCursor::pos() + QPoint(10, -10));
            bare->show();
            bare->raise();
            bare->activateWindow();
            input->setFocus(Qt::OtherFocusReason);
        };
    } else {
        bare = std::make_unique<QWidget>(
            nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        auto* layout = new QVBoxLayout(bare.get());
        auto* edit = new QTextEdit();
        layout->addWidget(edit);
        bare->resize(ModularFloatingWindow::WINDOW_WIDTH, 120);
        figures["built_ms"] = ms_of(clock);
        shown = bare.get();
        input = edit;
        show = [&] {
            bare->move(QCursor::pos() + QPoint(10, -10));
            bare->show();
            bare->raise();
            bare->activateWindow();
            edit->setFocus(Qt::OtherFocusReason);
        };
    }
    const auto exposed = [&] {
        return shown->windowHandle() != nullptr && shown->windowHandle()->isExposed();
    };
    show();
    figures["call_ms"] = ms_of(clock);
    if (!process_until(exposed)) {
        std::fprintf(stderr, "not exposed\n");
        return 1;
    }
    figures["exposed_ms"] = ms_of(clock);
    if (!process_until([&] { return input->hasFocus(); })) {
        std::fprintf(stderr, "no focus\n");
        return 1;
    }
    figures["focused_ms"] = ms_of(clock);

    std::vector<double> later;
    for (int i = 0; i < kLaterShows; ++i) {
        shown->hide();
        if (!back_to_other(other_id)) {
            std::fprintf(stderr, "the xterm did not take the focus back\n");
            return 1;
        }
        clock.restart();
        show();
        if (!process_until([&] { return exposed() && input->hasFocus(); })) {
            std::fprintf(stderr, "a later show did not get the focus\n");
            return 1;
        }
        later.push_back(ms_of(clock));
    }
    std::sort(later.begin(), later.end());
    figures["later_ms"] = later[later.size() / 2];
    for (const auto& [name, value] : figures) {
        std::printf("%s=%.3f ", name.c_str(), value);
    }
    std::printf("\n");
    return 0;
}

std::string g_self;

// One child's figures, or nothing when it failed.
std::optional<std::map<std::string, double>> run_child(const std::string& kind) {
    QProcess child;
    child.start(QString::fromStdString(g_self),
                {QStringLiteral("--first-show-child"), QString::fromStdString(kind),
                 QString::number(g_other)});
    if (!child.waitForFinished(30000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s child failed: %s\n", kind.c_str(),
                     child.readAllStandardError().right(2000).constData());
        return std::nullopt;
    }
    std::map<std::string, double> figures;
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.contains("focused_ms=")) {
            continue;
        }
        std::istringstream in(line.toStdString());
        std::string pair;
        while (in >> pair) {
            const auto eq = pair.find('=');
            if (eq != std::string::npos) {
                figures[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
            }
        }
    }
    if (figures.empty()) {
        return std::nullopt;
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (values[(n - 1) / 2] + values[n / 2]) / 2;
}

void BM_FirstShowAfterStart(benchmark::State& state) {
    std::map<std::string, std::vector<double>> samples;
    for (auto _ : state) {
        // The two kinds take turns, so that both meet the same load.
        for (const std::string kind : {"window", "bare", "steps"}) {
            const auto figures = run_child(kind);
            if (!figures) {
                state.SkipWithError("a child failed");
                return;
            }
            for (const auto& [name, value] : *figures) {
                if (kind == "steps") {
                    samples["step_" + name].push_back(value);
                    continue;
                }
                if (kind == "bare" && name != "focused_ms" && name != "later_ms") {
                    continue;
                }
                const std::string key = name == "focused_ms" ? kind + "_first_ms"
                                        : name == "later_ms" ? kind + "_later_ms"
                                                             : name;
                samples[key].push_back(value);
                if (name == "focused_ms" && kind == "window") {
                    samples["focused_ms"].push_back(value);
                }
            }
        }
    }
    for (const auto& [name, values] : samples) {
        state.counters[name] = median(values);
    }
}
BENCHMARK(BM_FirstShowAfterStart)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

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
        if (!back_to_other(other_id) || !process_until([&] { return !shown(); })) {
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
    if (argc == 4 && std::string(argv[1]) == "--first-show-child") {
        // A child of BM_FirstShowAfterStart, on the parent's desktop.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        QApplication app(argc, argv);
        return first_show_child(argv[2], QString::fromLatin1(argv[3]));
    }
    g_self = argv[0];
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
