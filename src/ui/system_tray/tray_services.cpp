/*
 * Puts the AI facade behind the tray's model interface. Each override goes through one private
 * accessor that tests a guarded pointer and then forwards the call unchanged, so the facade's
 * results and exceptions reach the tray as they are.
 */
#include "ui/system_tray/tray_services.h"

#include <QPointer>

#include <stdexcept>

#include "services/ai/ai_service_manager.h"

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

    // A QPointer turns null when its QObject is destroyed, which is what facade() tests on each
    // call; a raw pointer would keep the old address.
    QPointer<AIServiceManager> manager_;
};

}  // namespace

std::unique_ptr<TrayModelService> tray_model_service(AIServiceManager& manager) {
    return std::make_unique<FacadeTrayModelService>(manager);
}

}  // namespace dorvella::ui
