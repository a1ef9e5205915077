// Two paths of the floating window that users wait on, under the offscreen platform:
//
// - BM_EnterWithFreshPreviewToTyping: Enter pressed while the window shows the answer to the
//   text on screen, up to the text reaching the typing service (goal: at most 50 ms). No model
//   call is made on this path; what remains is the window's hand-over wait after hiding, which
//   lets the application that had the focus become active again.
// - BM_TeardownWithACallInFlight: the window torn down (as at quit) while a real chat call to a
//   local server that never answers is in flight, up to the call's thread having ended (goal:
//   at most 1 s for the whole quit). The transfer notices its cancellation and returns.
//
// Counters: `median_ms` of the single runs.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "services/ai/llm/chat_model.h"
#include "services/ai/text_outcome.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/window_services.h"

namespace {

using dorvella::TextOutcome;
using dorvella::testing::ChatReply;
using dorvella::testing::ChatTestServer;
using dorvella::ui::AnswerDelivery;
using dorvella::ui::FloatingWindowServices;
using dorvella::ui::ModularFloatingWindow;

class InstantAgents final : public dorvella::ui::AgentTextService {
public:
    TextOutcome process_text_outcome(const std::string& text, const std::string&,
                                     const std::string&) override {
        return TextOutcome::success("answer to " + text);
    }
    std::string current_model() const override { return "instant"; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }
};

// The real chat client against `base_url`.
class ChatAgents final : public dorvella::ui::AgentTextService {
public:
    explicit ChatAgents(const std::string& base_url) : model_("m", "sk-bench", base_url) {}
    TextOutcome process_text_outcome(const std::string& text, const std::string&,
                                     const std::string&) override {
        ++in_flight;
        TextOutcome outcome;
        try {
            outcome = TextOutcome::success(model_.invoke({{"user", text}}).content);
        } catch (const std::exception& e) {
            outcome = TextOutcome::failure(dorvella::describe_call_failure(e));
        }
        --in_flight;
        return outcome;
    }
    std::string current_model() const override { return "m"; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }
    std::atomic<int> in_flight{0};

private:
    dorvella::llm::OpenAICompatibleChatModel model_;
};

class RecordingInjection final : public dorvella::TextInjector {
public:
    std::optional<dorvella::WindowInfo> get_active_window_info() override {
        return dorvella::WindowInfo{0x501, "target", "Editor", 42, "editor", true};
    }
    dorvella::InjectionResult inject_text(const std::string& text,
                                          const std::optional<dorvella::WindowInfo>&) override {
        typed = text;
        return {true, dorvella::TextInjectionMethod::SEND_INPUT, std::nullopt};
    }
    bool _send_key_combination(const std::vector<std::uint16_t>&) override { return true; }
    std::optional<std::string> read_selection(const dorvella::WindowInfo&,
                                              dorvella::SelectionCopy) override {
        return std::nullopt;  // nothing selected: the window opens empty
    }
    std::string typed;
};

// The window served by the program's answer delivery, which must outlive it.
std::unique_ptr<ModularFloatingWindow> make_window(dorvella::ui::AgentTextService& agents,
                                                   AnswerDelivery& delivery) {
    FloatingWindowServices services;
    services.agents = &agents;
    auto window = std::make_unique<ModularFloatingWindow>(std::move(services));
    delivery.serve(*window);
    return window;
}

QTextEdit* input_of(ModularFloatingWindow& window) {
    return window.widgets().input;
}

void report_median(benchmark::State& state, std::vector<double>& samples) {
    if (!samples.empty()) {
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2];
    }
}

void BM_EnterWithFreshPreviewToTyping(benchmark::State& state) {
    InstantAgents agents;
    RecordingInjection injection;
    AnswerDelivery delivery(&injection,
                            std::make_shared<dorvella::windows_utils::QtClipboardAccess>());
    auto window = make_window(agents, delivery);
    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("text %1").arg(++round);
        // As the hotkey does: the window in front is captured, then the window shown.
        delivery.capture_target();
        window->show_at_cursor(true);
        input_of(*window)->setPlainText(text);
        if (!QTest::qWaitFor(
                [&] { return window->model().result_kind() == dorvella::ui::ResultKind::ANSWER; },
                10000)) {
            state.SkipWithError("no preview");
            return;
        }
        injection.typed.clear();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(input_of(*window), Qt::Key_Return);
        while (injection.typed.empty() && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    report_median(state, samples);
}
BENCHMARK(BM_EnterWithFreshPreviewToTyping)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

void BM_TeardownWithACallInFlight(benchmark::State& state) {
    ChatTestServer server;
    server.set_default_reply(ChatReply::hang());
    ChatAgents agents(server.base_url());
    RecordingInjection injection;
    AnswerDelivery delivery(&injection,
                            std::make_shared<dorvella::windows_utils::QtClipboardAccess>());
    std::vector<double> samples;
    for (auto _ : state) {
        auto window = make_window(agents, delivery);
        window->show_at_cursor(true);
        input_of(*window)->setPlainText(QStringLiteral("never answered"));
        QTest::keyClick(input_of(*window), Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return agents.in_flight.load() == 1; }, 10000)) {
            state.SkipWithError("the call did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        window->cleanup();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (agents.in_flight.load() != 0) {
            state.SkipWithError("the call outlived the teardown");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    report_median(state, samples);
}
BENCHMARK(BM_TeardownWithACallInFlight)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
