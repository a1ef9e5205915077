// Typing 1,000 mixed characters (ASCII, accented, CJK, emoji) into an xterm running
// `cat > file`, timed from the first event to the whole line read back from the file, for the
// X11 input synthesis and for `xdotool type` of the same text. A run whose read-back differs
// from the text is not counted in `exact_runs`.
//
// Run on a desktop of its own, e.g.:
//   Xvfb :55 & DISPLAY=:55 icewm & DISPLAY=:55 ./build/bench/bench/system_integration/typing_bench

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string mixed_text() {
    const char* pieces[] = {"abc ", "é",   "ü", "ñ ", "世", "界",
                            "漢",   "字 ", "😀", "🎉 ", "— ", "xyz "};
    std::string text;
    std::size_t count = 0;
    std::size_t i = 0;
    auto code_points = [](const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s) {
            n += (c & 0xC0) != 0x80;
        }
        return n;
    };
    while (count < 1000) {
        std::string piece = pieces[i++ % std::size(pieces)];
        if (count + code_points(piece) > 1000) {
            piece = "a";
        }
        text += piece;
        count += code_points(piece);
    }
    return text;
}

std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += static_cast<std::size_t>(length);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An xterm running `cat > file`, focused by the window manager.
struct XtermTarget {
    std::filesystem::path file;
    pid_t pid = -1;

    explicit XtermTarget(const std::string& name) {
        file = std::filesystem::temp_directory_path() / ("typing-bench-" + name + ".txt");
        std::filesystem::remove(file);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        pid = spawn({"xterm", "-u8", "-T", "typing-bench", "-e", "sh", "-c",
                     "cat > '" + file.string() + "'"});
        for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);  // mapped and focused
    }
    ~XtermTarget() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove(file);
    }
    // Waits until the file holds `expected` (true) or 60 s have passed.
    bool wait_for(const std::string& expected) {
        for (int i = 0; i < 60000; ++i) {
            std::string got = read_file(file);
            if (got.size() >= expected.size()) {
                return got == expected;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

void BM_X11InputSynthesis(benchmark::State& state) {
    const std::string text = mixed_text();
    int exact_runs = 0;
    auto os = dorvella::platform::system_os();
    std::vector<dorvella::platform::KeyEvent> events;
    for (char16_t unit : utf16(text + "\n")) {
        events.push_back(
            {0, static_cast<std::uint16_t>(unit), dorvella::platform::KEY_EVENT_UNICODE});
        events.push_back(
            {0, static_cast<std::uint16_t>(unit),
             dorvella::platform::KEY_EVENT_UNICODE | dorvella::platform::KEY_EVENT_KEYUP});
    }
    for (auto _ : state) {
        state.PauseTiming();
        XtermTarget target("x11");
        state.ResumeTiming();
        auto sent = os.input_synthesis->send_input(events);
        bool exact = sent && *sent == events.size() && target.wait_for(text + "\n");
        state.PauseTiming();
        os.input_synthesis->restore_keyboard();
        exact_runs += exact ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["exact_runs"] = exact_runs;
}

void BM_XdotoolType(benchmark::State& state) {
    const std::string text = mixed_text();
    int exact_runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        XtermTarget target("xdotool");
        state.ResumeTiming();
        pid_t pid = spawn({"xdotool", "type", "--delay", "0", text + "\n"});
        int status = 0;
        ::waitpid(pid, &status, 0);
        exact_runs += target.wait_for(text + "\n") ? 1 : 0;
    }
    // xdotool's remapping is not always read back exactly; the count shows how often it was.
    state.counters["exact_runs"] = exact_runs;
}

}  // namespace

BENCHMARK(BM_X11InputSynthesis)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XdotoolType)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
