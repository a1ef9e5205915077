// Records per second through the JSON-lines file sink, from one thread and from four.
// The console sink is not included: the sink is driven directly.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "utils/log_sink.h"

namespace dorvella {
namespace {

RotatingFileSink& shared_sink() {
    static auto path = std::filesystem::temp_directory_path() / "dorvella-bench.log";
    static RotatingFileSink sink(path, 52428800, 10, LogLevel::DEBUG,
                                 std::make_unique<StructuredFormatter>());
    return sink;
}

void BM_JsonFileSink(benchmark::State& state) {
    RotatingFileSink& sink = shared_sink();
    LogRecord record;
    record.logger = "bench";
    record.level = LogLevel::INFO;
    record.message = "Set config key 'ui.floating_window.theme' = light";
    record.file = "/src/config/config_manager.cpp";
    record.module = "config_manager";
    record.function = "set";
    record.line = 120;
    record.extra = {{"category", "CONFIG"}, {"duration", 1.25}, {"operation", "set"}};
    for (auto _ : state) {
        record.time = std::chrono::system_clock::now();
        sink.handle(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonFileSink)->Threads(1)->UseRealTime();
BENCHMARK(BM_JsonFileSink)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace dorvella
