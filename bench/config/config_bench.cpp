// The settings store: `get` of a four-segment dotted key, and `save` of a 200-key file.
//
// The log manager prints each save to standard output; that output goes to /dev/null here and
// the benchmark report to the original standard output.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "config/config_manager.h"

namespace {

using namespace dorvella;

// Protection is not what is measured: a pass-through keeps it out of the figures.
class PassThrough final : public platform::DataProtection {
public:
    platform::Result<platform::Bytes> protect(std::span<const std::uint8_t> plain) const override {
        return platform::Bytes(plain.begin(), plain.end());
    }
    platform::Result<platform::Bytes> unprotect(std::span<const std::uint8_t> blob) const override {
        return platform::Bytes(blob.begin(), blob.end());
    }
    // Every blob counts as protected and unprotect returns it unchanged, so a value passes through
    // both directions intact.
    bool is_protected(std::span<const std::uint8_t>) const override { return true; }
};

// 20 tables of 10 keys of mixed types, one of them four levels deep.
std::string settings_200() {
    // The loop writes 20 * 10 = 200 keys; the deep table appended after it brings the file to 21
    // tables and 201 keys.
    std::string text;
    for (int t = 0; t < 20; ++t) {
        text += "[section" + std::to_string(t) + "]\n";
        for (int k = 0; k < 10; ++k) {
            std::string key = "key" + std::to_string(k);
            // The key index picks the type, so keys k and k + 5 share one: in section7, key0 = 700
            // and key5 = 705 are integers, while key3 and key8 are true.
            switch (k % 5) {
                case 0:
                    text += key + " = " + std::to_string(t * 100 + k) + "\n";
                    break;
                case 1:
                    text += key + " = \"value " + std::to_string(k) + "\"\n";
                    break;
                case 2:
                    text += key + " = " + std::to_string(k) + ".5\n";
                    break;
                case 3:
                    text += key + " = true\n";
                    break;
                default:
                    text += key + " = [1, 2, 3]\n";
                    break;
            }
        }
        text += "\n";
    }
    text += "[agents.translation.settings]\ntemperature = 0.3\n";
    return text;
}

struct Fixture {
    // The file is written and closed before the manager is built on its directory. The name
    // depends only on the process id, so two fixtures alive at once would share one directory.
    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("dorvella-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "settings.toml") << settings_200();
        manager = std::make_unique<ConfigManager>(dir, std::make_shared<PassThrough>());
    }
    ~Fixture() {
        // Members are destroyed only after this body, so the manager is released by hand before
        // its directory goes. The error_code overload reports a failed removal without throwing
        // out of the destructor.
        manager.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    std::unique_ptr<ConfigManager> manager;
};

void BM_GetFourSegmentKey(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        Value v = f.manager->get("agents.translation.settings.temperature");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_GetFourSegmentKey);

void BM_SaveTwoHundredKeyFile(benchmark::State& state) {
    Fixture f;
    long i = 0;
    for (auto _ : state) {
        // A new number on each pass gives every save changed contents. The first pass replaces the
        // boolean true with the integer 1. The cost of set is part of the measured time.
        f.manager->set("section7.key3", Value(static_cast<long long>(++i)));
        if (!f.manager->save()) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveTwoHundredKeyFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The duplicate must be made before freopen, which closes the original descriptor; afterwards
    // the report can reach the real standard output only through report_fd.
    const int report_fd = ::dup(STDOUT_FILENO);
    if (report_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    std::ofstream report("/dev/fd/" + std::to_string(report_fd));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
