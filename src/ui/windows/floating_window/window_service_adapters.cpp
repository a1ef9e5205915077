#include "ui/windows/floating_window/window_service_adapters.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/input_synthesis.h"
#include "platform_integration/system_integration_service.h"
#include "services/voice/voice_service.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {

namespace {

class SystemTextInjection final : public TextInjectionService {
public:
    explicit SystemTextInjection(SystemIntegrationService& service) : service_(service) {}

    InjectionOutcome inject_text(const std::string& text) override {
        const InjectionResult result = service_.inject_text(text, target_);
        return {result.success, std::string(to_string(result.method_used)),
                result.error_message.value_or("")};
    }

    std::optional<std::string> capture_window_context() override {
        std::optional<WindowInfo> active = service_.get_active_window_info();
        if (!active) {
            return std::nullopt;
        }
        // The hotkey pressed while this program's own window has the focus: the text still
        // goes where it was meant to go before.
        if (active->process_id != static_cast<std::uint32_t>(QCoreApplication::applicationPid())) {
            target_ = std::move(active);
        }
        return target_ ? std::optional<std::string>(target_->title) : std::nullopt;
    }

    std::string capture_selected_text() override {
        return service_.capture_selected_text().value_or("");
    }

    bool send_paste_keys() override {
        return service_._send_key_combination(
            {platform::VIRTUAL_KEY_CONTROL, platform::VIRTUAL_KEY_V});
    }

private:
    SystemIntegrationService& service_;
    std::optional<WindowInfo> target_;
};

class OwnedVoiceService final : public VoiceServiceHandle {
public:
    explicit OwnedVoiceService(std::unique_ptr<voice::VoiceService> service)
        : service_(std::move(service)) {}

    void cleanup() override {
        if (service_) {
            service_->cleanup();
        }
    }

private:
    std::unique_ptr<voice::VoiceService> service_;
};

class FloatingHotkeyWindow final : public IHotkeyWindow {
public:
    explicit FloatingHotkeyWindow(ModularFloatingWindow& window) : window_(&window) {}

    void capture_window_context() override {
        if (window_) {
            window_->capture_window_context();
        }
    }
    void show_at_cursor(bool clear_content) override {
        if (window_) {
            window_->show_at_cursor(clear_content);
        }
    }

private:
    QPointer<ModularFloatingWindow> window_;
};

}  // namespace

std::unique_ptr<TextInjectionService> text_injection_service(SystemIntegrationService& service) {
    return std::make_unique<SystemTextInjection>(service);
}

std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service) {
    return std::make_unique<OwnedVoiceService>(std::move(service));
}

std::unique_ptr<IHotkeyWindow> hotkey_window(ModularFloatingWindow& window) {
    return std::make_unique<FloatingHotkeyWindow>(window);
}

}  // namespace dorvella::ui
