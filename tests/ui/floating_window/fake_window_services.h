#pragma once

// Fakes of the services the floating window is given: an AI facade that answers by rule
// (optionally slowly, on the calling thread, giving up at once when the call is cancelled as
// the real chat client does), typing that records (under the program's answer delivery), and
// a voice service that answers as scripted, later and on the window's thread like the real one.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform_integration/system_integration_service.h"
#include "ui/windows/floating_window/window_positioning.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/cancellation.h"

namespace dorvella::testing {

class FakeAgents final : public ui::AgentTextService {
public:
    std::vector<std::string> agents{"translation", "polish", "correction"};
    std::chrono::milliseconds delay{0};
    std::string prefix = "processed:";
    std::atomic<int> in_flight{0};  // calls that have begun and not yet returned

    std::string failure;  // when set, every call fails with this text
    std::string model = "test-model";

    TextOutcome process_text_outcome(const std::string& text, const std::string& agent,
                                     const std::string& target) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(agent + "|" + text);
            targets_.push_back(target);
        }
        ++in_flight;
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until && !current_call_cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        --in_flight;
        if (current_call_cancelled()) {
            TextOutcome cancelled = TextOutcome::failure("Cancelled");
            cancelled.cancelled = true;
            return cancelled;
        }
        if (!failure.empty()) {
            return TextOutcome::failure(failure);
        }
        return TextOutcome::success(prefix + agent + ":" + text);
    }
    // Streamed: when `stream_parts` is set, each part is added to the answer `part_pace` after
    // the one before and reported; while `hold_last_part` is true the last part waits. The
    // outcome is the whole answer, or failure text once the parts are out.
    std::vector<std::string> stream_parts;
    std::chrono::milliseconds part_pace{20};
    std::atomic<bool> hold_last_part{false};
    // The streamed answer ends where the model's length limit cut it off.
    bool stream_cut_off = false;

    TextOutcome process_text_streamed(
        const std::string& text, const std::string& agent, const std::string& target,
        const std::function<void(std::string_view)>& on_partial) override {
        if (stream_parts.empty()) {
            return process_text_outcome(text, agent, target);
        }
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(agent + "|" + text);
            targets_.push_back(target);
        }
        ++in_flight;
        std::string so_far;
        for (std::size_t i = 0; i < stream_parts.size() && !current_call_cancelled(); ++i) {
            std::this_thread::sleep_for(part_pace);
            while (i + 1 == stream_parts.size() && hold_last_part && !current_call_cancelled()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (current_call_cancelled()) {
                break;
            }
            so_far += stream_parts[i];
            on_partial(stream_parts[i]);
        }
        --in_flight;
        if (current_call_cancelled()) {
            TextOutcome cancelled = TextOutcome::failure("Cancelled");
            cancelled.cancelled = true;
            return cancelled;
        }
        if (!failure.empty()) {
            return TextOutcome::failure(failure);
        }
        return TextOutcome::success(so_far, stream_cut_off);
    }

    std::string current_model() const override { return model; }
    std::vector<std::string> get_available_agents() const override { return agents; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The target language each call asked for, in the order of calls().
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> targets_;
};

// The system's typing: the editor is in front; typing succeeds or fails as told, or refuses
// because the user moved on to another window (the answer left on the clipboard).
class FakeInjection final : public TextInjector {
public:
    bool succeed = true;
    bool paste_works = true;
    bool user_moved_on = false;  // refused because another window is in front now
    std::vector<std::string> injected;
    int paste_keys = 0;
    WindowInfo front{0x501, "Editor", "Editor", 42, "editor", true};

    std::optional<WindowInfo> get_active_window_info() override { return front; }
    InjectionResult inject_text(const std::string& text,
                                const std::optional<WindowInfo>& /*target*/) override {
        injected.push_back(text);
        if (user_moved_on) {
            return InjectionResult{false, TextInjectionMethod::SEND_INPUT,
                                   std::string(TARGET_NOT_IN_FRONT)};
        }
        return succeed ? InjectionResult{true, TextInjectionMethod::SEND_INPUT, std::nullopt}
                       : InjectionResult{false, TextInjectionMethod::SEND_INPUT,
                                         std::string("target refused")};
    }
    bool _send_key_combination(const std::vector<std::uint16_t>& /*keys*/) override {
        ++paste_keys;
        return paste_works;
    }
    // The text selected in each window; the windows asked about.
    std::map<platform::WindowId, std::string> selections;
    std::vector<platform::WindowId> selection_reads;
    std::optional<std::string> read_selection(const WindowInfo& window, SelectionCopy) override {
        selection_reads.push_back(window.hwnd);
        auto found = selections.find(window.hwnd);
        return found == selections.end() ? std::nullopt : std::optional(found->second);
    }
};

// One or more screens and a cursor, as told.
class FakeScreens final : public ui::ScreenEnvironment {
public:
    QPoint cursor{0, 0};
    std::vector<ui::ScreenInfo> all{
        ui::ScreenInfo{"main", QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}};

    QPoint cursor_position() const override { return cursor; }
    std::vector<ui::ScreenInfo> screens() const override { return all; }
    std::optional<ui::ScreenInfo> screen_at(QPoint point) const override {
        for (const auto& s : all) {
            if (s.geometry.contains(point)) {
                return s;
            }
        }
        return std::nullopt;
    }
    std::optional<ui::ScreenInfo> primary_screen() const override {
        if (all.empty()) {
            return std::nullopt;
        }
        return all.front();
    }
};

class FakeVoice final : public ui::VoiceServiceHandle {
public:
    struct Transcript {
        bool ok = true;
        std::string text;  // the transcript, or the error when not ok
    };

    // The script, set before the call it concerns.
    std::optional<std::string> start_error;          // what start() answers
    Transcript stop_result{true, "dictated words"};  // what stop() answers
    std::vector<std::string> partials;               // reported after stop, before its answer
    std::chrono::milliseconds delay{50};             // each of start and stop takes this long

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> cancels{0};
    std::atomic<int> settings_changes{0};
    std::atomic<int> cleanups{0};
    std::atomic<int>* cleanups_after_destruction = nullptr;  // counted here too, when set
    std::atomic<bool> recording{false};                      // the microphone is open

    void set_listeners(Listeners listeners) override { listeners_ = std::move(listeners); }
    // Answers later on this thread, as the service does.
    void start(std::uint64_t id) override {
        recording_ = id;
        QTimer::singleShot(delay, &context_, [this, id] {
            ++starts;
            recording = !start_error.has_value();
            if (start_error) {
                listeners_.failed(id, *start_error);
            } else {
                listeners_.started(id);
            }
        });
    }
    void stop(std::uint64_t id) override {
        QTimer::singleShot(0, &context_, [this, id] {
            for (const std::string& partial : partials) {
                listeners_.partial(id, partial);
            }
        });
        QTimer::singleShot(delay, &context_, [this, id] {
            ++stops;
            recording = false;
            if (stop_result.ok) {
                listeners_.finished(id, stop_result.text);
            } else {
                listeners_.failed(id, stop_result.text);
            }
        });
    }
    void cancel() override {
        ++cancels;
        recording = false;
    }
    void settings_changed() override { ++settings_changes; }
    void cleanup() override {
        ++cleanups;
        if (cleanups_after_destruction != nullptr) {
            ++*cleanups_after_destruction;
        }
    }

    // The service fails during the recording, as it reports it.
    void fail(const std::string& error) {
        QTimer::singleShot(0, &context_, [this, error] { listeners_.failed(recording_, error); });
    }
    // The transcript so far, as the service reports it (also after a cancel: the window must
    // drop it).
    void partial(const std::string& text) {
        QTimer::singleShot(0, &context_, [this, text] { listeners_.partial(recording_, text); });
    }

private:
    QObject context_;
    Listeners listeners_;
    std::uint64_t recording_ = 0;
};

}  // namespace dorvella::testing
