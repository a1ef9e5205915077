#include "ui/system_tray/tray_services.h"

#include <QPointer>

#include <stdexcept>

#include "services/ai/ai_service_manager.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {

namespace {

class FacadeTrayModelService final : public TrayModelService {
public:
    explicit FacadeTrayModelService(AIServiceManager& manager) : manager_(&manager) {}

    ValueMap get_initialized_models() const override { return facade().get_initialized_models(); }
    std::optional<std::string> get_current_model() const override {
        return facade().get_current_model();
    }
    bool switch_model(const std::string& model_id) override {
        return facade().switch_model(model_id);
    }
    std::vector<std::string> get_available_agents() const override {
        return facade().get_available_agents();
    }

private:
    AIServiceManager& facade() const {
        if (manager_.isNull()) {
            throw std::runtime_error("the AI service manager no longer exists");
        }
        return *manager_;
    }

    QPointer<AIServiceManager> manager_;
};

class FloatingTrayWindow final : public TrayWindow {
public:
    explicit FloatingTrayWindow(ModularFloatingWindow& window) : window_(&window) {}

    void show_at_cursor() override {
        if (window_.isNull()) {
            throw std::runtime_error("the floating window no longer exists");
        }
        window_->show_at_cursor();
    }

private:
    QPointer<ModularFloatingWindow> window_;
};

}  // namespace

std::unique_ptr<TrayModelService> tray_model_service(AIServiceManager& manager) {
    return std::make_unique<FacadeTrayModelService>(manager);
}

std::unique_ptr<TrayWindow> tray_window(ModularFloatingWindow& window) {
    return std::make_unique<FloatingTrayWindow>(window);
}

}  // namespace dorvella::ui
