// A streamed answer in the floating window, under the offscreen platform, with the real chat
// client reading a local server that sends 200, 2,000 or 10,000 pieces of one word each, 5 ms
// apart (faster than a frame, as a fast model on a fast connection), the answer in one paragraph
// (the second argument 0) or in paragraphs of that many words:
//
// - `median_ms`, `p90_ms`, `max_ms`: from a piece's arrival in the client (the moment the
//   client has read it off the connection) to the first paint of the result area that shows
//   it (goal: median at most 16 ms, one frame);
// - `ui_cpu_us_per_chunk`: CPU time of the main thread (the window: coalescing, appending,
//   layout, height, painting) per piece;
// - `process_cpu_us_per_chunk`: CPU time of the whole process per piece, the client's reading
//   and the local server's sending included;
// - `paints_per_chunk`: paints of the result area per piece.
//
// The cost per piece should not grow with the answer's length: compare the three lengths.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chat_test_server.h"
#include "services/ai/llm/chat_model.h"
#include "services/ai/text_outcome.h"
#include "ui/windows/floating_window/answer_view.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/window_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using dorvella::TextOutcome;
using dorvella::testing::ChatReply;
using dorvella::testing::ChatTestServer;
using dorvella::ui::AnswerView;
using dorvella::ui::FloatingWindowServices;
using dorvella::ui::ModularFloatingWindow;

constexpr auto kGap = std::chrono::milliseconds(5);

// The real chat client, streaming; notes when each length of the answer arrived.
class StreamingAgents final : public dorvella::ui::AgentTextService {
public:
    explicit StreamingAgents(const std::string& base_url) : model_("m", "sk-bench", base_url) {}
    TextOutcome process_text_outcome(const std::string& text, const std::string&,
                                     const std::string&) override {
        return process_text_streamed(text, {}, {}, {});
    }
    TextOutcome process_text_streamed(
        const std::string& text, const std::string&, const std::string&,
        const std::function<void(std::string_view)>& on_partial) override {
        std::size_t length = 0;
        const auto piece_arrived = [&](std::string_view piece) {
            length += piece.size();
            {
                const std::lock_guard lock(mutex);
                arrivals.emplace_back(length, Clock::now());
            }
            if (on_partial) {
                on_partial(piece);
            }
        };
        try {
            return TextOutcome::success(model_.stream({{"user", text}}, {}, piece_arrived).content);
        } catch (const std::exception& e) {
            return TextOutcome::failure(dorvella::describe_call_failure(e));
        }
    }
    std::string current_model() const override { return "m"; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }

    std::mutex mutex;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals;

private:
    dorvella::llm::OpenAICompatibleChatModel model_;
};

// Notes, at each paint of the result area, how much text it shows.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(AnswerView* area) : area_(area) {
        area_->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            paints.emplace_back(static_cast<std::size_t>(area_->text_length()), Clock::now());
        }
        return false;
    }
    std::vector<std::pair<std::size_t, Clock::time_point>> paints;

private:
    AnswerView* area_;
};

// Runs the event loop until `window` shows its answer, and 50 ms more; false after 10 minutes
// without one.
bool run_until_answer(ModularFloatingWindow& window) {
    QEventLoop loop;
    bool answered = false;
    const QMetaObject::Connection shown =
        QObject::connect(&window, &ModularFloatingWindow::text_processed, &loop, [&] {
            answered = true;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
        });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(shown);
    return answered;
}

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_StreamedPieceToPaint(benchmark::State& state) {
    const auto piece_count = static_cast<int>(state.range(0));
    const auto paragraph = static_cast<int>(state.range(1));
    ChatTestServer server;
    std::vector<std::string> pieces;
    for (int i = 0; i < piece_count; ++i) {
        const bool last_of_paragraph = paragraph > 0 && i % paragraph == paragraph - 1;
        pieces.push_back("word" + std::to_string(i) + (last_of_paragraph ? "\n" : " "));
    }
    server.set_default_reply(ChatReply::stream(pieces, kGap));
    StreamingAgents agents(server.base_url());
    FloatingWindowServices services;
    services.agents = &agents;
    ModularFloatingWindow window(std::move(services));
    auto* input = window.widgets().input;
    auto* area = window.widgets().result;
    PaintWatch watch(area);

    std::vector<double> latencies;
    double ui_cpu = 0;
    double process_cpu = 0;
    double paints = 0;
    int round = 0;
    for (auto _ : state) {
        window.show_at_cursor(true);
        {
            const std::lock_guard lock(agents.mutex);
            agents.arrivals.clear();
        }
        watch.paints.clear();
        const double ui_before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        const double process_before = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        input->setPlainText(QStringLiteral("text %1").arg(++round));
        // The event loop runs as the program's does (QTest's waits sleep between turns, which
        // would delay every paint), until the answer is shown and a moment for its last paint.
        if (!run_until_answer(window)) {
            state.SkipWithError("no answer");
            return;
        }
        ui_cpu += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - ui_before;
        process_cpu += cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_before;

        paints += static_cast<double>(watch.paints.size());
        const std::lock_guard lock(agents.mutex);
        for (const auto& [length, arrived] : agents.arrivals) {
            // The answer so far ends in white space (a space or a line break); it counts as shown
            // once the word before it is.
            const std::size_t shown = length - 1;
            const auto paint = std::find_if(
                watch.paints.begin(), watch.paints.end(),
                [&](const auto& p) { return p.first >= shown && p.second >= arrived; });
            if (paint != watch.paints.end()) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(paint->second - arrived).count());
            }
        }
        window.hide_window();
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
        state.counters["max_ms"] = latencies.back();
        state.counters["pieces_seen"] = static_cast<double>(latencies.size());
    }
    const double chunks = static_cast<double>(state.iterations()) * piece_count;
    state.counters["ui_cpu_us_per_chunk"] = ui_cpu * 1000.0 / chunks;
    state.counters["process_cpu_us_per_chunk"] = process_cpu * 1000.0 / chunks;
    state.counters["paints_per_chunk"] = paints / chunks;
}
BENCHMARK(BM_StreamedPieceToPaint)
    ->Unit(benchmark::kMillisecond)
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Args({200, 60})
    ->Args({2000, 60})
    ->Args({10000, 60})
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
