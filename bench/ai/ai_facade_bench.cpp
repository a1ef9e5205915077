// The cost the AI facade adds to one chat call: AIServiceManager::process_text against the
// local chat server answering at once, beside a bare libcurl POST of the same request to the
// same server. Each benchmark reports the median time of one call (median_us) besides the
// usual mean; the difference of the two medians is the facade's overhead per call.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "config/config_manager.h"
#include "platform/data_protection.h"
#include "services/ai/ai_service_manager.h"
#include "services/ai/llm/chat_completions.h"

namespace {

using dorvella::testing::ChatReply;
using dorvella::testing::ChatTestServer;
using Clock = std::chrono::steady_clock;

const char* const kInput = "Das ist ein kurzer Satz, der übersetzt werden soll.";
const char* const kAnswer = "This is a short sentence that is to be translated.";

// Settings values are read as typed; nothing is protected.
class PlainTextProtection : public dorvella::platform::DataProtection {
public:
    dorvella::platform::Result<dorvella::platform::Bytes> protect(
        std::span<const std::uint8_t> plain) const override {
        return dorvella::platform::Bytes(plain.begin(), plain.end());
    }
    dorvella::platform::Result<dorvella::platform::Bytes> unprotect(
        std::span<const std::uint8_t>) const override {
        // protect keeps its input unchanged, yet this direction fails: with is_protected answering
        // false, no blob counts as one to be decrypted.
        return dorvella::platform::OsError{13, "unprotect", "The data is invalid."};
    }
    bool is_protected(std::span<const std::uint8_t>) const override { return false; }
};

// Both benchmarks share this one server, built on the first call and kept until the process exits.
// The second static runs its lambda once and has to follow instance, so the fixed answer is set
// before a caller gets the reference.
ChatTestServer& server() {
    static ChatTestServer instance;
    static const bool configured = [] {
        instance.set_default_reply(ChatReply::text(kAnswer));
        return true;
    }();
    (void)configured;
    return instance;
}

// Reorders samples_us in place, so the order of the calls is lost afterwards. Without samples no
// median_us counter is set, since there is no element to read.
void report_median(benchmark::State& state, std::vector<double>& samples_us) {
    if (samples_us.empty()) {
        return;
    }
    // Puts just the middle element in its sorted place, which is cheaper than a full sort. For an
    // even count it is the upper of the two middle values: four samples give index 2, the third
    // smallest.
    std::nth_element(samples_us.begin(), samples_us.begin() + samples_us.size() / 2,
                     samples_us.end());
    state.counters["median_us"] = samples_us[samples_us.size() / 2];
}

// libcurl hands over the response in pieces without a terminating zero, so the length must be
// passed on. Returning fewer bytes than size * count would make libcurl abort the transfer with a
// write error.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlRequest(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = server().base_url() + "/v1/chat/completions";
    const std::string body = dorvella::llm::build_chat_request_body(
        "deepseek-chat", {{"system", "You are a helpful assistant."}, {"user", kInput}});
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Each iteration makes and destroys its own handle, so no connection is carried over and
        // every sample includes opening one.
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Authorization: Bearer gw-key");
        std::string response;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // libcurl keeps this pointer without copying the text, so body must stay alive until the
        // transfer ends. Setting it also makes the request a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("request failed");
        }
        // libcurl reads the caller's list during the transfer, so it can be freed only after
        // curl_easy_perform.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        benchmark::DoNotOptimize(response);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_median(state, samples);
}

void BM_FacadeProcessText(benchmark::State& state) {
    std::random_device random;
    const auto dir =
        std::filesystem::temp_directory_path() / ("dorvella-ai-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // ConfigManager is built.
    std::ofstream(dir / "settings.toml")
        << "[ai_services]\nai_gateway_url = \"" << server().base_url()
        << "/v1\"\nai_gateway_api_key = \"gw-key\"\n";
    {
        // The enclosing block destroys ai and then config before the directory is removed.
        dorvella::ConfigManager config(dir, std::make_shared<PlainTextProtection>());
        // Options passed by name: g++ 12 at -O3 warns (maybe-uninitialized, an error here) about
        // the string members of the default argument's temporary.
        const dorvella::AIServiceOptions options;
        dorvella::AIServiceManager ai(config, nullptr, options);
        ai.initialize();
        std::vector<double> samples;
        for (auto _ : state) {
            const auto start = Clock::now();
            const std::string result = ai.process_text(kInput, "translation");
            samples.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // The sample is already taken, so this comparison counts in the mean but not in the
            // median. Leaving by break rather than return still lets the directory be removed.
            if (result != kAnswer) {
                state.SkipWithError("facade returned the input text");
                break;
            }
        }
        report_median(state, samples);
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_BareCurlRequest)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FacadeProcessText)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
