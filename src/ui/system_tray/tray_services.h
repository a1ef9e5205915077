#pragma once

// What the tray asks of the rest of the program, as small interfaces so that the composition
// root builds the tray over the real floating window and AI facade, and widget tests over fakes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

namespace dorvella {

class AIServiceManager;

namespace ui {

// The models with credentials and the switch between them. Every call may throw; the tray
// catches and logs.
class TrayModelService {
public:
    virtual ~TrayModelService() = default;
    // Model id -> information map (optional "name", "provider", "description", "category"),
    // in registry order.
    virtual ValueMap get_initialized_models() const = 0;
    virtual std::optional<std::string> get_current_model() const = 0;
    // True when the model is now the current one.
    virtual bool switch_model(const std::string& model_id) = 0;
    // Agent names, in order (only logged by the tray).
    virtual std::vector<std::string> get_available_agents() const = 0;
};

// The floating window as far as the tray is concerned.
class TrayWindow {
public:
    virtual ~TrayWindow() = default;
    virtual void show_at_cursor() = 0;
};

// The adapter over the AI facade (not owned). It holds a guarded pointer: once the facade is
// destroyed, the adapter's calls throw instead of reaching freed memory.
std::unique_ptr<TrayModelService> tray_model_service(AIServiceManager& manager);

}  // namespace ui
}  // namespace dorvella
