// A warm chat call (the calling thread's connection to the server is already open) beside a
// cold one (a thread that has never called opens a new connection: TCP, and over HTTPS the TLS
// handshake as well), against the local chat server answering at once, over HTTPS and plain
// HTTP. Only the call itself is timed (manual time); the cold call's thread start is not.
// Each benchmark reports the median time of one call (median_us) and the connections the
// server accepted per call (connections_per_call).
//
// On loopback a round trip costs microseconds, so the gap shown here is the CPU cost of the
// handshakes alone; across the internet each handshake adds one or two round trips on top.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_test_server.h"
#include "services/ai/llm/chat_model.h"

namespace {

using dorvella::llm::ChatClientOptions;
using dorvella::llm::OpenAICompatibleChatModel;
using dorvella::testing::ChatReply;
using dorvella::testing::ChatServerOptions;
using dorvella::testing::ChatTestServer;
using Clock = std::chrono::steady_clock;

const char* const kAnswer = "This is a short sentence that is to be translated.";
const dorvella::llm::ChatMessages kMessages = {
    {"system", "You are a helpful assistant."},
    {"user", "Das ist ein kurzer Satz, der übersetzt werden soll."}};

struct Setup {
    explicit Setup(bool tls) : server(ChatServerOptions{.tls = tls, .keep_alive = true}) {
        server.set_default_reply(ChatReply::text(kAnswer));
        ChatClientOptions options;
        options.ca_file = server.ca_file();
        model = std::make_unique<OpenAICompatibleChatModel>("deepseek-chat", "gw-key",
                                                            server.base_url() + "/v1", options);
    }
    ChatTestServer server;
    std::unique_ptr<OpenAICompatibleChatModel> model;
};

double timed_call(const OpenAICompatibleChatModel& model, bool& ok) {
    const auto start = Clock::now();
    ok = model.invoke(kMessages).content == kAnswer;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, std::vector<double>& samples_s, const Setup& setup,
            std::size_t connections_before) {
    if (samples_s.empty()) {
        return;
    }
    std::nth_element(samples_s.begin(), samples_s.begin() + samples_s.size() / 2, samples_s.end());
    state.counters["median_us"] = samples_s[samples_s.size() / 2] * 1e6;
    state.counters["connections_per_call"] =
        static_cast<double>(setup.server.connection_count() - connections_before) /
        static_cast<double>(samples_s.size());
}

void BM_WarmCall(benchmark::State& state) {
    Setup setup(state.range(0) != 0);
    bool ok = false;
    timed_call(*setup.model, ok);  // opens this thread's connection to the new server
    const std::size_t connections = setup.server.connection_count();
    std::vector<double> samples;
    for (auto _ : state) {
        const double seconds = timed_call(*setup.model, ok);
        if (!ok) {
            state.SkipWithError("wrong answer");
            break;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    report(state, samples, setup, connections);
}

void BM_ColdCall(benchmark::State& state) {
    Setup setup(state.range(0) != 0);
    const std::size_t connections = setup.server.connection_count();
    std::vector<double> samples;
    for (auto _ : state) {
        double seconds = 0.0;
        bool ok = false;
        std::thread([&] { seconds = timed_call(*setup.model, ok); }).join();
        if (!ok) {
            state.SkipWithError("wrong answer");
            break;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    report(state, samples, setup, connections);
}

BENCHMARK(BM_WarmCall)
    ->ArgName("https")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK(BM_ColdCall)
    ->ArgName("https")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace
