// From show_at_cursor(true) to the floating window mapped (exposed) and its input box holding
// the keyboard focus, on an Xvfb desktop with icewm (goal: at most 30 ms median). Each
// iteration hides the window first (not timed).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <memory>

#include "desktop_session.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/ui_component_manager.h"
#include "ui/windows/floating_window/window_services.h"

namespace {

using dorvella::ui::FloatingWindowServices;
using dorvella::ui::ModularFloatingWindow;

class EchoAgents final : public dorvella::ui::AgentTextService {
public:
    std::string process_text(const std::string& text, const std::string&) override { return text; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }
};

void BM_ShowAtCursorToFocused(benchmark::State& state) {
    EchoAgents agents;
    FloatingWindowServices services;
    services.agents = &agents;
    ModularFloatingWindow window(std::move(services));
    QWidget* input = window.components()->get_component(QStringLiteral("input_text"));
    QCursor::setPos(500, 400);
    QTest::qWait(100);
    for (auto _ : state) {
        state.PauseTiming();
        window.hide();
        QTest::qWait(30);
        state.ResumeTiming();
        window.show_at_cursor(true);
        QElapsedTimer limit;
        limit.start();
        while (!(window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
                 input->hasFocus())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (limit.elapsed() > 2000) {
                state.SkipWithError("the window was not mapped and focused within 2 s");
                return;
            }
        }
    }
}
BENCHMARK(BM_ShowAtCursorToFocused)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    dorvella::testing::DesktopSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "no X desktop: %s\n", session.failure().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
