// The floating window's background processor while the program sits in the tray.
//
// BM_IdleWorkerWakeups: the worker thread's context switches (voluntary and involuntary, read
// from /proc/self/task/<tid>/status) during an idle period, as wake-ups per second
// (wakeups_per_s). BM_PollingWorkerWakeups measures, the same way, a thread that checks a flag
// every 50 ms, the cost of a polling worker for comparison.
//
// BM_SubmitToStart: from submit_request on this thread to the entry of the processing function
// on the idle worker, median in microseconds (median_us).

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/windows/floating_window/async_processor.h"

namespace {

using dorvella::ui::AsyncProcessor;
using Clock = std::chrono::steady_clock;

// The task id of this process's thread named `name`, waiting up to a second for it to appear.
std::optional<std::string> find_thread(const std::string& name) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < deadline) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string line;
            if (std::getline(comm, line) && line == name) {
                return task.path().filename().string();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Voluntary plus involuntary context switches of the task so far.
long long context_switches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    long long total = 0;
    std::string line;
    while (std::getline(status, line)) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(key, 0) == 0) {
                total += std::stoll(line.substr(std::char_traits<char>::length(key)));
            }
        }
    }
    return total;
}

// Idles for the benchmark's argument in milliseconds per iteration and reports wake-ups/s.
void measure_idle(benchmark::State& state, const std::string& tid) {
    const auto idle = std::chrono::milliseconds(state.range(0));
    long long wakeups = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const long long before = context_switches(tid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(idle);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        wakeups += context_switches(tid) - before;
    }
    state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / seconds;
}

void BM_IdleWorkerWakeups(benchmark::State& state) {
    AsyncProcessor processor(
        [](const std::string& text, const std::string&) { return std::optional(text); });
    processor.start();
    const std::optional<std::string> tid = find_thread("AsyncProcessor");
    if (!tid) {
        state.SkipWithError("worker thread not found");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it go to sleep
    measure_idle(state, *tid);
    processor.stop_processing();
    processor.wait();
}

void BM_PollingWorkerWakeups(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        pthread_setname_np(pthread_self(), "Poll50ms");
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::optional<std::string> tid = find_thread("Poll50ms");
    if (tid) {
        measure_idle(state, *tid);
    } else {
        state.SkipWithError("polling thread not found");
    }
    stop = true;
    poller.join();
}

void BM_SubmitToStart(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable entered;
    std::optional<Clock::time_point> entry;
    AsyncProcessor processor([&](const std::string& text, const std::string&) {
        {
            std::lock_guard lock(mutex);
            entry = Clock::now();
        }
        entered.notify_one();
        return std::optional(text);
    });
    processor.start();
    std::vector<double> samples_us;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the worker idles again
        {
            std::lock_guard lock(mutex);
            entry.reset();
        }
        state.ResumeTiming();
        const auto submitted = Clock::now();
        processor.submit_request("text", "polish");
        std::unique_lock lock(mutex);
        entered.wait(lock, [&] { return entry.has_value(); });
        samples_us.push_back(std::chrono::duration<double, std::micro>(*entry - submitted).count());
    }
    processor.stop_processing();
    processor.wait();
    std::nth_element(samples_us.begin(), samples_us.begin() + samples_us.size() / 2,
                     samples_us.end());
    state.counters["median_us"] = samples_us[samples_us.size() / 2];
}

BENCHMARK(BM_IdleWorkerWakeups)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollingWorkerWakeups)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmitToStart)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
