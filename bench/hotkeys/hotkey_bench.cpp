// The global hotkey's costs.
//
// BM_HookProcedureNonMatchingKey: the hook procedure for a key press that matches no
//   registration (goal: at most 1 us). The hook and key state are minimal in-process stand-ins,
//   so the figure is the manager's own work: the state check, the modifier read through the
//   key-state interface (eight keys), one pass over the registry.
// BM_X11ModifierRead: the same modifier read through the real X11 key state (one XQueryKeymap
//   round trip); needs $DISPLAY.
// BM_XdotoolKeyToWindowMapped: from starting `xdotool key super+alt+o` to a window shown by the
//   hotkey's action being exposed on the X server (goal: at most 30 ms median), and from the
//   hook procedure seeing the press to the same point; needs $DISPLAY.
// BM_XdotoolProcessAlone: `xdotool sleep 0`, the part of the above that is process start-up.
//
// Run under a private X server, e.g.  xvfb-run -a ./hotkey_bench

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/os.h"
#include "platform_integration/key_definitions.h"
#include "services/system/keystrand_hotkey_manager.h"

namespace {

using namespace dorvella;
using Clock = std::chrono::steady_clock;

// Keeps the procedure it is given and calls it directly.
class DirectHook final : public platform::KeyboardHook {
public:
    platform::Result<platform::HookHandle> install(platform::HookCallbacks callbacks) override {
        callbacks_ = std::move(callbacks);
        return platform::HookHandle{1};
    }
    platform::Result<void> uninstall(platform::HookHandle) override {
        callbacks_ = {};
        return {};
    }
    bool alive(platform::HookHandle) override { return true; }
    void set_combinations(const std::vector<platform::KeyCombination>&) override {}
    int event_descriptor() override { return -1; }
    void serve_events() override {}

    platform::HookVerdict press(int vk) {
        platform::KeyboardEvent event;
        event.vk_code = static_cast<std::uint32_t>(vk);
        return callbacks_.procedure(event);
    }

private:
    platform::HookCallbacks callbacks_;
};

// Every key up, read from memory (as GetAsyncKeyState reads the thread's key state).
class NoKeysDown final : public platform::KeyState {
public:
    void read(std::span<const int>, std::span<bool> down) override {
        std::fill(down.begin(), down.end(), false);
    }
};

void BM_HookProcedureNonMatchingKey(benchmark::State& state) {
    auto hook = std::make_shared<DirectHook>();
    auto& manager =
        KeystrandHotkeyManager::instance(nullptr, nullptr, hook, std::make_shared<NoKeysDown>());
    manager.enable();
    manager.register_hotkey("win+alt+o");
    manager.register_hotkey("ctrl+shift+f5");
    for (auto _ : state) {
        benchmark::DoNotOptimize(hook->press('A'));
    }
    KeystrandHotkeyManager::release_instance();
}
BENCHMARK(BM_HookProcedureNonMatchingKey);

bool have_display(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run -a)");
        return false;
    }
    return true;
}

void BM_X11ModifierRead(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    platform::Os os = platform::system_os();
    for (auto _ : state) {
        benchmark::DoNotOptimize(keys::get_current_modifier_state(*os.key_state));
    }
}
BENCHMARK(BM_X11ModifierRead);

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// The hotkey's action maps this window; the sample ends when the server reports it exposed.
class MappedWindow final : public IHotkeyWindow {
public:
    void capture_window_context() override {}
    void show_at_cursor(bool) override { window.show(); }
    void toggle_dictation() override {}
    void show_for_agent(const std::string&) override { window.show(); }
    QWindow window;
};

// The real hook, noting when its procedure last saw a key press.
class TimedHook final : public platform::KeyboardHook {
public:
    explicit TimedHook(std::shared_ptr<platform::KeyboardHook> inner) : inner_(std::move(inner)) {}
    platform::Result<platform::HookHandle> install(platform::HookCallbacks callbacks) override {
        auto procedure = std::move(callbacks.procedure);
        callbacks.procedure = [this, procedure](const platform::KeyboardEvent& event) {
            if (event.message != platform::HOOK_MESSAGE_KEY_UP &&
                event.message != platform::HOOK_MESSAGE_SYS_KEY_UP) {
                last_press = Clock::now();
            }
            return procedure(event);
        };
        return inner_->install(std::move(callbacks));
    }
    platform::Result<void> uninstall(platform::HookHandle handle) override {
        return inner_->uninstall(handle);
    }
    bool alive(platform::HookHandle handle) override { return inner_->alive(handle); }
    void set_combinations(const std::vector<platform::KeyCombination>& combinations) override {
        inner_->set_combinations(combinations);
    }
    int event_descriptor() override { return inner_->event_descriptor(); }
    void serve_events() override { inner_->serve_events(); }

    Clock::time_point last_press{};

private:
    std::shared_ptr<platform::KeyboardHook> inner_;
};

// xdotool's default timing (the modifiers go up about 6 ms after the key). A press whose
// modifiers are already up when the event loop runs the action is dropped, as the manager's
// rules say; such presses are counted, not timed.
void BM_XdotoolKeyToWindowMapped(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    platform::Os os = platform::system_os();
    auto hook = std::make_shared<TimedHook>(os.keyboard_hook);
    MappedWindow target;
    target.window.resize(200, 100);
    auto& manager = KeystrandHotkeyManager::instance(nullptr, &target, hook, os.key_state);
    manager.enable();
    manager.register_hotkey("win+alt+o", [&] { target.show_at_cursor(true); });
    std::vector<double> samples;
    std::vector<double> from_press;
    int dropped = 0;
    for (auto _ : state) {
        QProcess xdotool;
        auto start = Clock::now();
        xdotool.start("xdotool", {"key", "super+alt+o"});
        QElapsedTimer limit;
        limit.start();
        while (!target.window.isExposed() && limit.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        auto end = Clock::now();
        xdotool.waitForFinished(5000);
        if (!target.window.isExposed()) {
            ++dropped;
            state.SetIterationTime(0);
            continue;
        }
        double elapsed = std::chrono::duration<double, std::milli>(end - start).count();
        state.SetIterationTime(elapsed / 1000.0);
        samples.push_back(elapsed);
        from_press.push_back(
            std::chrono::duration<double, std::milli>(end - hook->last_press).count());
        target.window.hide();
        while (target.window.isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    state.counters["median_ms"] = median_ms(samples);
    state.counters["press_to_mapped_median_ms"] = median_ms(from_press);
    state.counters["dropped"] = dropped;
    KeystrandHotkeyManager::release_instance();
}
BENCHMARK(BM_XdotoolKeyToWindowMapped)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void BM_XdotoolProcessAlone(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        QProcess xdotool;
        auto start = Clock::now();
        xdotool.start("xdotool", {"sleep", "0"});
        xdotool.waitForFinished(5000);
        auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(elapsed / 1000.0);
        samples.push_back(elapsed);
    }
    state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_XdotoolProcessAlone)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The X windows need the xcb platform; without a display only the first benchmark runs.
    if (!std::getenv("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
