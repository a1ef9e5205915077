#include "ui/windows/floating_window/window_service_adapters.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform_integration/system_integration_service.h"
#include "services/voice/voice_service.h"

namespace dorvella::ui {

namespace {

// The window classes of the Windows taskbar and its notification area.
bool is_taskbar_class(const std::string& class_name) {
    return class_name == "Shell_TrayWnd" || class_name == "Shell_SecondaryTrayWnd" ||
           class_name == "NotifyIconOverflowWindow" ||
           class_name == "TopLevelWindowForOverflowXamlIsland";
}

class SystemTextInjection final : public TextInjectionService {
public:
    SystemTextInjection(SystemIntegrationService& service,
                        std::function<void(const std::string&)> notify)
        : service_(service), notify_(std::move(notify)) {}

    InjectionOutcome inject_text(const std::string& text) override {
        // A captured window serves one Enter; the next one needs a new capture.
        const std::optional<WindowInfo> target = std::exchange(target_, std::nullopt);
        const InjectionResult result = service_.inject_text(text, target);
        const bool moved_on = !result.success && result.error_message == TARGET_NOT_IN_FRONT;
        const bool cannot_type = !result.success && result.error_message == CANNOT_TYPE_HERE;
        // The window's own fallback pastes through send_paste_keys: only into this target.
        paste_target_ = target;
        paste_allowed_ = !moved_on && !cannot_type;
        if ((moved_on || cannot_type) && notify_) {
            notify_(moved_on ? ANSWER_ON_CLIPBOARD_MESSAGE : PASTE_IT_MESSAGE);
        }
        std::string method(to_string(result.method_used));
        if (result.success && !result.confirmed) {
            method += " (paste keys sent, the paste was not confirmed)";
        }
        return {result.success, method, result.error_message.value_or(""), moved_on || cannot_type};
    }

    std::optional<std::string> capture_window_context() override {
        std::optional<WindowInfo> active = service_.get_active_window_info();
        if (!active) {
            target_.reset();
            return std::nullopt;
        }
        // The hotkey pressed while this program's own window has the focus: the text still
        // goes where it was meant to go before.
        if (active->process_id == static_cast<std::uint32_t>(QCoreApplication::applicationPid())) {
            return target_ ? std::optional<std::string>(target_->title) : std::nullopt;
        }
        // Shown from the tray on Windows: the taskbar took the focus for the click, and the
        // answer goes to the window in front once the floating window hides.
        if (is_taskbar_class(active->class_name)) {
            target_.reset();
            return std::nullopt;
        }
        target_ = std::move(active);
        return target_ ? std::optional<std::string>(target_->title) : std::nullopt;
    }

    std::string capture_selected_text() override {
        return service_.capture_selected_text().value_or("");
    }

    bool send_paste_keys() override {
        if (!paste_allowed_) {
            return false;  // the user has moved on: the answer waits on the clipboard
        }
        const std::optional<WindowInfo> front = service_.get_active_window_info();
        if (paste_target_ && (!front || front->hwnd != paste_target_->hwnd)) {
            return false;
        }
        return service_._send_key_combination(
            paste_keys_for(front ? front->class_name : std::string()));
    }

private:
    SystemIntegrationService& service_;
    std::function<void(const std::string&)> notify_;
    std::optional<WindowInfo> target_;
    std::optional<WindowInfo> paste_target_;
    bool paste_allowed_ = true;
};

// The user's sentence for a voice error.
std::string dictation_error_text(const voice::VoiceError& error) {
    switch (error.error_type()) {
        case voice::VoiceError::Type::CONNECTION_ERROR:
            return "The speech server could not be reached: " +
                   error.details().value_or(error.message());
        case voice::VoiceError::Type::API_ERROR:
            return "The speech server reported an error: " + error.message();
        case voice::VoiceError::Type::TIMEOUT_ERROR:
            return "The speech server did not answer in time";
        case voice::VoiceError::Type::AUDIO_ERROR:
        case voice::VoiceError::Type::PERMISSION_ERROR:
        case voice::VoiceError::Type::PROCESSING_ERROR:
            return error.message();
    }
    return error.message();
}

class OwnedVoiceService final : public VoiceServiceHandle {
public:
    explicit OwnedVoiceService(std::unique_ptr<voice::VoiceService> service)
        : service_(std::move(service)) {}

    void set_listeners(Listeners listeners) override {
        service_->set_on_partial_transcription(listeners.partial);
        service_->set_on_state_change(
            [this, failed = listeners.failed](voice::VoiceState, voice::VoiceState now) {
                // A failure while recording (a start's failure is its own answer).
                if (now == voice::VoiceState::ERROR && failed && recording_) {
                    failed(last_error_text());
                }
            });
    }

    StartWaiter start() override {
        // Queued now, in order behind what was asked before (a cancel of an earlier recording
        // runs before this start, never after it).
        std::optional<std::future<bool>> initialized;
        if (stale_.exchange(false)) {
            initialized = service_->initialize();
        }
        auto started = std::make_shared<std::future<bool>>(service_->start_recording());
        auto init = std::make_shared<std::optional<std::future<bool>>>(std::move(initialized));
        return [this, started, init]() -> std::optional<std::string> {
            if (*init && !(*init)->get()) {
                (void)started->get();
                return last_error_text();
            }
            if (!service_->config().enabled) {
                (void)started->get();
                return std::string("Dictation is turned off in Settings > General");
            }
            if (!started->get()) {
                return last_error_text();
            }
            recording_ = true;
            return std::nullopt;
        };
    }

    StopWaiter stop() override {
        auto stopped =
            std::make_shared<std::future<std::optional<std::string>>>(service_->stop_recording());
        return [this, stopped]() -> Transcript {
            recording_ = false;
            const std::optional<std::string> text = stopped->get();
            if (!text) {
                if (const auto error = service_->last_error();
                    error && service_->state() == voice::VoiceState::ERROR) {
                    return {false, dictation_error_text(*error)};
                }
                return {false, "The speech server did not send the text in time"};
            }
            return {true, *text};
        };
    }

    void cancel() override {
        recording_ = false;
        // Queued behind the start it cancels; nobody waits for its transcript.
        (void)service_->stop_recording();
    }

    void settings_changed() override { stale_ = true; }

    void cleanup() override {
        if (service_) {
            service_->cleanup();
        }
    }

private:
    std::string last_error_text() const {
        const std::optional<voice::VoiceError> error = service_->last_error();
        return error ? dictation_error_text(*error) : std::string("Dictation could not start");
    }

    std::unique_ptr<voice::VoiceService> service_;
    std::atomic<bool> stale_{true};  // the settings are read at the first start
    std::atomic<bool> recording_{false};
};

}  // namespace

std::unique_ptr<TextInjectionService> text_injection_service(
    SystemIntegrationService& service, std::function<void(const std::string&)> notify) {
    return std::make_unique<SystemTextInjection>(service, std::move(notify));
}

std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service) {
    return std::make_unique<OwnedVoiceService>(std::move(service));
}

}  // namespace dorvella::ui
