#include "ui/windows/floating_window/window_service_adapters.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform_integration/system_integration_service.h"
#include "services/voice/voice_service.h"
#include "utils/cancellation.h"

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
        // The window's own fallback pastes through send_paste_keys: only into this target.
        paste_target_ = target;
        paste_allowed_ = !moved_on;
        if (moved_on && notify_) {
            notify_(ANSWER_ON_CLIPBOARD_MESSAGE);
        }
        std::string method(to_string(result.method_used));
        if (result.success && !result.confirmed) {
            method += " (paste keys sent, the paste was not confirmed)";
        }
        return {result.success, method, result.error_message.value_or(""), moved_on};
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

// The voice service on its own thread. Its signals arrive queued on the main thread, where
// everything of a recording that was cancelled meanwhile is dropped: the recording's token is
// checked at delivery, so a report already on its way when the user cancelled never arrives.
class OwnedVoiceService final : public VoiceServiceHandle {
public:
    explicit OwnedVoiceService(std::unique_ptr<voice::VoiceService> service)
        : service_(std::move(service)) {
        using voice::VoiceService;
        QObject::connect(service_.get(), &VoiceService::recording_started, &receiver_,
                         [this](quint64 id) {
                             if (current(id) && listeners_.started) {
                                 listeners_.started(id);
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::partial_text, &receiver_,
                         [this](quint64 id, const QString& text) {
                             if (current(id) && listeners_.partial) {
                                 listeners_.partial(id, text.toStdString());
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::final_text, &receiver_,
                         [this](quint64 id, const QString& text) {
                             if (current(id) && listeners_.finished) {
                                 listeners_.finished(id, text.toStdString());
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::recording_failed, &receiver_,
                         [this](quint64 id, const QString& error) {
                             if (current(id) && listeners_.failed) {
                                 listeners_.failed(id, error.toStdString());
                             }
                         });
    }

    void set_listeners(Listeners listeners) override { listeners_ = std::move(listeners); }

    void start(std::uint64_t recording) override {
        token_.cancel();  // an earlier recording is over
        token_ = CancellationToken();
        recording_ = recording;
        service_->start_recording(recording, token_);
    }

    void stop(std::uint64_t recording) override { service_->stop_recording(recording); }

    void cancel() override {
        token_.cancel();
        service_->cancel_recording(recording_);
    }

    void settings_changed() override { service_->settings_changed(); }

    void cleanup() override {
        token_.cancel();
        service_->cleanup();
    }

private:
    bool current(quint64 id) const { return id == recording_ && !token_.is_cancelled(); }

    std::unique_ptr<voice::VoiceService> service_;
    QObject receiver_;  // on the main thread: the signals are delivered there
    Listeners listeners_;
    CancellationToken token_;
    std::uint64_t recording_ = 0;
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
